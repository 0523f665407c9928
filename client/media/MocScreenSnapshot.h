#pragma once
// Saves one frame of the target's screen as a PNG file in the pictures folder.
//
// TakeSnapshot (main thread) registers a one-shot frame consumer with the
// connection's video capture. The first frame it sees is copied on the
// capture thread (raw, by that frame's own pitch and size) and handed to a
// detached worker, which removes the registration, converts the copy to RGBA
// (full-range colour), names the file, asks before overwriting an existing
// one, writes it with libpng and announces the outcome as a notification.
// Only one screenshot exists at a time: requests while one is armed or busy
// are ignored, and the busy state ends one second after the notification.
//
// Threads: the armed id and the busy flag are atomics shared by the main
// thread, the capture thread and the worker; registration and removal take
// one small lock so that the worker never misses an id being stored. The
// sequence counter ("screenshots.nextSeqNo") is taken and given back under
// its own lock. Dialogs and notifications are raised from the worker through
// their thread-safe queues.

#include <cstdint>
#include <functional>
#include <string>

class MocScreenSnapshot {
public:
    // The overwrite question is a modal dialog of the user interface, which
    // lives above this layer: the program installs the hook at start-up. The
    // hook queues a dialog with this title whose body is drawn by content
    // (returns false to close); onClose runs once when it closes in any way.
    // Without a hook an existing file is not overwritten (the answer is No).
    struct Hooks {
        std::function<void(const std::string& title, std::function<bool(bool firstFrame)> content,
                           std::function<void()> onClose)>
            createDialog;
    };
    static void SetHooks(Hooks hooks);

    // Arms a screenshot of the next frame unless one is armed or busy, or no
    // Lumo is connected. Main thread.
    static void TakeSnapshot();

    // The same with an explicit file (empty: named from the settings); a
    // given file is overwritten without asking. Returns a request number for
    // Result, or 0 when nothing was armed (why says why). Main thread.
    static uint64_t Request(const std::string& file, std::string& why);

    struct Outcome {
        bool done = false; // false while the request is armed or being written
        bool saved = false;
        std::string path;    // the file written (or meant)
        std::string message; // the notification text
    };
    // The outcome of a request; done once the file is complete (or failed).
    static Outcome Result(uint64_t request);

    // Disarms the request when no frame has reached it yet (the camera went
    // away); false when it is already being written. Main thread.
    static bool Cancel(uint64_t request);

    // Whether a screenshot is armed or being made. Any thread.
    static bool IsArmed();
    static bool IsBusy();

    // After the connection replaced its video capture (main thread): an armed
    // screenshot registers again with the new instance.
    static void OnVideoCaptureReplaced();

    // Naming, pure: prefix + "LumoScreen-" + postfix + ".png".
    static std::string FileName(const std::string& prefix, const std::string& postfix);
    // folder joined with name by one "/".
    static std::string CombinePath(const std::string& folder, const std::string& name);
    // The text for an encoder or file error (79: the file cannot be opened).
    static std::string ErrorMessage(int error, const std::string& folder);

    // Writes RGBA pixels (rows of width * 4 bytes) as a PNG file. 0 on
    // success; 79 when the file cannot be opened for writing; otherwise the
    // errno of a failed write or close, or 1 for an encoder failure. A file
    // that failed is removed. detail receives the system's or encoder's text.
    static int WritePng(const std::string& path, int width, int height, const uint8_t* rgba, std::string& detail);

    static constexpr int kFileOpenError = 79;
    static constexpr int kToastMs = 4000;
    static constexpr int kBusyPauseMs = 1000;
};
