#pragma once
// MocUtils is a namespace spread over several headers, one per concern:
// MocUtilsOs.h (operating-system helpers), MocUtilsString.h (text helpers),
// and the feature queries over the device information and settings here.
// Keep it a namespace: nested groups (Os, String, TargetUsbConfig) live in
// different subsystems.

#include "MocUtilsOs.h"
#include "MocUtilsString.h"
