#include "MocAvRecorder.h"

// The plug-in is loaded once recording arrives; until then nothing is loaded
// and recording is not offered.
void MocAvRecorder::Initialize() {}

void MocAvRecorder::Finalize() {}
