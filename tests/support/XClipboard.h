#pragma once
// The CLIPBOARD selection of an X server, for paste tests. Set makes this
// object the owner with UTF-8 text and serves other clients' requests for it
// (UTF8_STRING, STRING, TEXT and TARGETS) on a thread of its own until another
// client takes the selection or the object ends. Get asks the current owner
// for the text as UTF8_STRING, as a pasting program does. Text up to the
// server's request size only (no INCR transfers).

#include <atomic>
#include <string>
#include <thread>

struct _XDisplay;

namespace test_support {

class XClipboard {
public:
    explicit XClipboard(std::string displayName);
    ~XClipboard();
    XClipboard(const XClipboard&) = delete;
    XClipboard& operator=(const XClipboard&) = delete;

    // Takes the selection with this text; false when the server refused.
    bool Set(const std::string& text);
    // True while this object still owns the selection.
    bool Owned() const { return mOwned; }
    // The selection's text from its owner (this object or any other client);
    // false when there is no owner, it refuses or does not answer in time.
    bool Get(std::string& text, int timeoutMs = 5000) const;

private:
    void StopServing();
    void Serve();

    std::string mDisplayName;
    _XDisplay* mDisplay = nullptr; // the owner's connection, used by one thread at a time
    unsigned long mWindow = 0;
    std::string mText;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mOwned{false};
};

} // namespace test_support
