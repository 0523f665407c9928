#pragma once
// The shared USB device, shared storage and network link of the larger Lumo
// models, offered as submenus of the side menu. Main thread.
//
// Not built yet: no submenu is drawn, whatever the device reports, so the
// side menu offers no choice that could not be sent.

class LumoPlus {
public:
    // Inside the side menu window, every frame in which it is open.
    static void ShowLumoPlusMenus();
};
