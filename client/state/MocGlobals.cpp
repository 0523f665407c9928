#include "MocGlobals.h"

// The records themselves; what fills them at start-up is in client/core.
MocGlobals g_globals;
MocLumoHidGlobals g_lumoHidGlobals;
