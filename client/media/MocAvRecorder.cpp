#include "MocAvRecorder.h"

// The plug-in is loaded once recording arrives; until then nothing is loaded
// and recording is not offered.
void MocAvRecorder::Initialize() {}

void MocAvRecorder::Finalize() {}

bool MocAvRecorder::IsEnabled()
{
    return false;
}

bool MocAvRecorder::IsRunning()
{
    return false;
}

// Seam: without the plug-in no recording can start.
bool MocAvRecorder::Start()
{
    return false;
}

void MocAvRecorder::Stop() {}
