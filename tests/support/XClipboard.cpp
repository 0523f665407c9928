/*
 * Owns and reads the X CLIPBOARD selection. Set opens one connection and a 1×1 window on first
 * use, takes the selection and starts Serve on a thread; Serve answers SelectionRequest events
 * until mStop is set or a SelectionClear arrives. StopServing joins that thread before the
 * connection is reused or closed, so only one thread touches mDisplay at a time. Get opens a
 * separate connection and window, requests UTF8_STRING into its own property and waits for the
 * SelectionNotify addressed to that window.
 */
#include "XClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>

namespace test_support {

namespace {

Atom Intern(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

} // namespace

XClipboard::XClipboard(std::string displayName) : mDisplayName(std::move(displayName)) {}

XClipboard::~XClipboard()
{
    // The serving thread must be joined before mDisplay is closed.
    StopServing();
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

void XClipboard::StopServing()
{
    if (mThread.joinable()) {
        // Serve checks mStop at least every 20 ms poll, so the join returns promptly.
        mStop = true;
        mThread.join();
    }
    // Cleared so that a thread started by a later Set keeps running.
    mStop = false;
}

bool XClipboard::Set(const std::string& text)
{
    StopServing();
    if (!mDisplay) {
        mDisplay = XOpenDisplay(mDisplayName.c_str());
        if (!mDisplay)
            return false;
        // The window is created only once and reused by later Set calls.
        mWindow = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
    }
    mText = text;
    const Atom clipboard = Intern(mDisplay, "CLIPBOARD");
    XSetSelectionOwner(mDisplay, clipboard, mWindow, CurrentTime);
    // Ownership is confirmed by reading the owner back from the server.
    mOwned = XGetSelectionOwner(mDisplay, clipboard) == mWindow;
    if (mOwned)
        mThread = std::thread([this] { Serve(); });
    return mOwned;
}

void XClipboard::Serve()
{
    const Atom clipboard = Intern(mDisplay, "CLIPBOARD");
    const Atom utf8 = Intern(mDisplay, "UTF8_STRING");
    const Atom textAtom = Intern(mDisplay, "TEXT");
    const Atom targets = Intern(mDisplay, "TARGETS");
    pollfd pfd{ConnectionNumber(mDisplay), POLLIN, 0};
    while (!mStop && mOwned) {
        // XNextEvent would block, so pending events are checked first and the socket is polled for
        // 20 ms to let mStop and mOwned be rechecked.
        if (!XPending(mDisplay)) {
            poll(&pfd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(mDisplay, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
            mOwned = false;
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Obsolete requestors leave the property out: the target names it.
        reply.xselection.property = request.property != None ? request.property : request.target;
        // Requests for other selections and unknown targets are refused by replying with property
        // None.
        if (request.selection != clipboard) {
            reply.xselection.property = None;
        } else if (request.target == targets) {
            // The TARGETS reply lists four atoms in 32-bit format.
            const Atom offered[] = {targets, utf8, XA_STRING, textAtom};
            XChangeProperty(mDisplay, request.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
        } else if (request.target == utf8 || request.target == XA_STRING || request.target == textAtom) {
            // All three text targets receive mText's bytes unchanged, and a TEXT request is
            // labelled UTF8_STRING.
            XChangeProperty(mDisplay, request.requestor, reply.xselection.property,
                            request.target == textAtom ? utf8 : request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(mText.data()), static_cast<int>(mText.size()));
        } else {
            reply.xselection.property = None;
        }
        // A SelectionNotify goes out for every request, answered or refused, so the requestor is
        // never left waiting.
        XSendEvent(mDisplay, request.requestor, False, NoEventMask, &reply);
        XFlush(mDisplay);
    }
}

bool XClipboard::Get(std::string& text, int timeoutMs) const
{
    // A separate connection is used so that reading never shares mDisplay with the serving thread.
    Display* display = XOpenDisplay(mDisplayName.c_str());
    if (!display)
        return false;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = Intern(display, "CLIPBOARD");
    const Atom utf8 = Intern(display, "UTF8_STRING");
    const Atom property = Intern(display, "LUMO_TEST_CLIPBOARD");
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    bool got = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    while (std::chrono::steady_clock::now() < end) {
        if (!XPending(display)) {
            poll(&pfd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Only the notify addressed to this window counts; other events are dropped.
        if (event.type != SelectionNotify || event.xselection.requestor != window)
            continue;
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Delete is True, so the property is removed as it is read. The data must be 8-bit and
            // not an INCR transfer.
            if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                format == 8 && type != Intern(display, "INCR")) {
                text.assign(reinterpret_cast<const char*>(data), count);
                got = true;
            }
            if (data)
                XFree(data);
        }
        // The first matching notify ends the wait, whether or not it carried text.
        break;
    }
    // Every path that opened the connection also destroys the window and closes the connection.
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return got;
}

} // namespace test_support
