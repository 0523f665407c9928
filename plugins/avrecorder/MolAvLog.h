#pragma once
// The plug-in's logger "AvRecorder/Impl" (level info), taken from the host
// process's libmotbase when the library is loaded and released at unload.

#include "MotLogger.h"

#include <memory>

extern std::shared_ptr<MotLogger> g_pLog;
