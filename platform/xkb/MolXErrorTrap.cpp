#include "xkb/MolXErrorTrap.h"

#include <mutex>

namespace {
std::mutex s_trapMutex; // one trap at a time in the whole process
} // namespace

MolXErrorTrap::MolXErrorTrap()
{
    s_trapMutex.lock();
    s_errorSeen = false;
    s_ioErrorSeen = false;
    s_lastErrorCode = 0;
    // Set the forwarding targets before our handlers can run.
    mPreviousError = XSetErrorHandler(&MolXErrorTrap::OnError);
    s_previousError = mPreviousError;
    mPreviousIoError = XSetIOErrorHandler(&MolXErrorTrap::OnIoError);
    s_previousIoError = mPreviousIoError;
}

MolXErrorTrap::~MolXErrorTrap()
{
    XSetIOErrorHandler(mPreviousIoError);
    XSetErrorHandler(mPreviousError);
    s_watched[0] = nullptr;
    s_watched[1] = nullptr;
    s_trapMutex.unlock();
}

void MolXErrorTrap::Watch(Display* display)
{
    if (!display)
        return;
    // Without this Xlib calls exit() once the I/O error handler returns.
    XSetIOErrorExitHandler(display, &MolXErrorTrap::OnIoExit, nullptr);
    for (auto& slot : s_watched) {
        Display* expected = nullptr;
        if (slot.compare_exchange_strong(expected, display))
            return;
    }
}

bool MolXErrorTrap::IsWatched(Display* display)
{
    return display && (s_watched[0].load() == display || s_watched[1].load() == display);
}

int MolXErrorTrap::OnError(Display* display, XErrorEvent* event)
{
    if (IsWatched(display)) {
        s_lastErrorCode = event->error_code;
        s_errorSeen = true;
        return 0;
    }
    XErrorHandler previous = s_previousError.load();
    return previous ? previous(display, event) : 0;
}

int MolXErrorTrap::OnIoError(Display* display)
{
    if (IsWatched(display)) {
        s_ioErrorSeen = true;
        return 0;
    }
    XIOErrorHandler previous = s_previousIoError.load();
    return previous ? previous(display) : 0;
}

void MolXErrorTrap::OnIoExit(Display*, void*)
{
    // Returning leaves the connection marked broken; its owner closes it.
    s_ioErrorSeen = true;
}
