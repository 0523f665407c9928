#pragma once
// Recording control: loads the recorder plug-in and feeds it. Main thread.

class MocAvRecorder {
public:
    static void Initialize();
    static void Finalize();
    // Recording is offered only while the plug-in is loaded.
    static bool IsEnabled();
    static bool IsRunning();
    // True when a recording runs afterwards.
    static bool Start();
    static void Stop();
};
