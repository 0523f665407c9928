#pragma once
// Scoped X error handling for short look-ups on a private display connection.
//
// Xlib's error handlers are process-wide, and its defaults end the process
// (a protocol error prints and exits; a broken connection runs the I/O error
// handler and then exit). While a trap lives, protocol and I/O errors on the
// connections it watches are only recorded, and a broken watched connection
// is marked dead instead of ending the process: every later call on it fails
// and it may still be closed. Errors on any other connection (SDL's window
// connection, for one) go on to the handlers that were installed before.
//
// Traps are serialised by one process-wide mutex, so one may be created on any
// thread; they must not nest. Close the watched display before the trap ends
// (declare the trap first, the display holder after it).

#include <X11/Xlib.h>

#include <atomic>

class MolXErrorTrap {
public:
    MolXErrorTrap();
    ~MolXErrorTrap();
    MolXErrorTrap(const MolXErrorTrap&) = delete;
    MolXErrorTrap& operator=(const MolXErrorTrap&) = delete;

    // Starts recording errors of `display` (ignored when null) and makes a
    // broken connection on it survivable. At most two displays per trap.
    void Watch(Display* display);

    // A protocol error arrived on a watched display; its X error code.
    bool ErrorSeen() const { return s_errorSeen.load(); }
    int LastErrorCode() const { return s_lastErrorCode.load(); }
    // A watched connection broke; calls on it fail from now on.
    bool IoErrorSeen() const { return s_ioErrorSeen.load(); }

private:
    static int OnError(Display* display, XErrorEvent* event);
    static int OnIoError(Display* display);
    static void OnIoExit(Display* display, void* userData);
    static bool IsWatched(Display* display);

    XErrorHandler mPreviousError = nullptr;
    XIOErrorHandler mPreviousIoError = nullptr;

    // Read by the handlers, which may run on any thread using Xlib.
    static inline std::atomic<Display*> s_watched[2] = {nullptr, nullptr};
    static inline std::atomic<XErrorHandler> s_previousError{nullptr};
    static inline std::atomic<XIOErrorHandler> s_previousIoError{nullptr};
    static inline std::atomic<bool> s_errorSeen{false};
    static inline std::atomic<bool> s_ioErrorSeen{false};
    static inline std::atomic<int> s_lastErrorCode{0};
};
