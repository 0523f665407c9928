#pragma once
// The floating or docked toolbar. Main thread only.

#include <SDL.h>

class MocToolbar {
public:
    void Initialize();
    void Show();
    // True when the toolbar consumed the event (it then goes no further).
    bool HandleEvent(const SDL_Event& event);
};
