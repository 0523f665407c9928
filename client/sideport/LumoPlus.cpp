#include "LumoPlus.h"

void LumoPlus::ShowLumoPlusMenus() {}
