#pragma once
// The program's own SDL events. Their type numbers are the two that
// MocGlobals::Initialize reserves with SDL_RegisterEvents(2): the first for
// toolbar-space changes, the second for setting the video origin (reserved,
// never pushed).
//
// A ToolbarSpace event travels inside an SDL_Event: SDL copies the whole
// union, so the record below only has to fit in it. Pushed on the main thread
// by the toolbar; read by the main frame's event watch on the same thread.

#include <SDL.h>

#include <cstdint>

// Room the toolbar takes from the main window, in pixels: width and height at
// the leading edge (left or top), then at the trailing edge (right or bottom).
struct OccupiedSpace {
    float leadingWidth = 0.0f;
    float leadingHeight = 0.0f;
    float trailingWidth = 0.0f;
    float trailingHeight = 0.0f;

    bool operator==(const OccupiedSpace&) const = default;
};

namespace MocEvent {

struct Type {
    static uint32_t ToolbarSpace(); // 0 before the types are registered
    static uint32_t SetVideoOrigin();
};

struct ToolbarSpace {
    uint32_t type;
    uint32_t reserved; // SDL writes its 32-bit time stamp here when pushing
    uint64_t timestamp;
    OccupiedSpace oldSpace;
    OccupiedSpace newSpace;
};
static_assert(sizeof(ToolbarSpace) <= sizeof(SDL_Event), "the record must fit inside an SDL_Event");

// Pushes a ToolbarSpace event; false when the type is not registered or SDL
// refuses it.
bool PushToolbarSpace(const OccupiedSpace& oldSpace, const OccupiedSpace& newSpace);
// True when event is a ToolbarSpace event, which is then copied to out.
bool ReadToolbarSpace(const SDL_Event& event, ToolbarSpace& out);

} // namespace MocEvent
