#include "MocAction.h"

// The action table arrives with the toolbar and menus; until then no action
// exists and there is nothing to run.
void MocAction::Initialize() {}

void MocAction::DoActions() {}
