#pragma once
// Recording control: loads the recorder plug-in (libmotavrecdr.so, only from
// the program's own folder) once at start-up, starts and stops a recording
// on the user's command and feeds the plug-in while one runs.
//
// Audio blocks go to the plug-in at once on the capture thread, time-stamped
// by the count of bytes delivered. Video frames are copied into a three-slot
// ring on the capture thread (dropped when it is full) and handed to the
// plug-in by a sender thread, so the capture thread never waits for the
// encoder. A frame whose size or format differs from the recording's (the
// camera reconnected at another size) is refused and counted, never copied;
// after the connection replaces its video capture the consumer registers
// again on the new instance.
//
// Stopping never blocks the main thread: Stop detaches both consumers at
// once (no frame or sound reaches the plug-in afterwards), marks the
// recorder stopping and hands the rest (joining the sender, the plug-in's
// Stop, which encodes what still waits and writes the MP4 trailer, and the
// closing notification) to a stopping worker. A Start while it runs is
// refused and told; the next Start and Finalize (at exit) join it, so the
// file is always completed.
//
// Threads: Initialize, Start, Stop, Finalize and OnVideoCaptureReplaced on
// the main thread; the consumers on the capture thread; the sender thread
// from Start to the stopping worker, which runs from Stop until the file is
// closed. The queries are safe from any thread.

#include <cstdint>
#include <string>

class MocAvRecorder {
public:
    // Loads libmotavrecdr.so from the program's folder; not at all when that
    // folder is unknown.
    static void Initialize();
    // Loads the plug-in from this file instead (tests); false when it failed.
    static bool InitializeFrom(const std::string& libraryPath);
    static void Finalize();
    // Recording is offered only while the plug-in is loaded.
    static bool IsEnabled();
    static bool IsRunning();
    // The stopping worker is finishing the file (the toolbar shows stop,
    // disabled).
    static bool IsStopping();
    // True when a recording runs afterwards; false (refused and told) while
    // the last recording is still being finished.
    static bool Start();
    // Returns at once; the file is complete when IsStopping() turns false.
    static void Stop();

    // After the connection replaced its video capture (main thread).
    static void OnVideoCaptureReplaced();

    // Why loading failed (empty when loaded or not tried).
    static std::string LoadError();
    // The file of the running recording, or of the last one.
    static std::string CurrentFile();
    // Why the last Start failed (empty after a successful one).
    static std::string LastError();
    // Why the last stopped recording's file is missing (empty when it was
    // written); set before IsStopping() turns false.
    static std::string StopError();

    struct Stats {
        uint64_t framesSent = 0;    // handed to the plug-in
        uint64_t framesDropped = 0; // the ring was full
        uint64_t framesRefused = 0; // size or format not the recording's
        uint64_t audioBytes = 0;    // handed to the plug-in
        int width = 0, height = 0, fps = 0;
        bool audio = false; // the recording has sound
    };
    // Counts of the running recording, or of the last one.
    static Stats GetStats();

    // The plug-in's file in folder (with its trailing "/" or not); empty
    // when folder is empty or "." (the program's folder is unknown).
    static std::string LibraryPathIn(const std::string& folder);
};
