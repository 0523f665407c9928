#pragma once
// Recording control: loads the recorder plug-in and feeds it. Main thread.

class MocAvRecorder {
public:
    static void Initialize();
    static void Finalize();
};
