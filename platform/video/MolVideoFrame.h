#pragma once
// One captured video frame as handed from a camera back end (V4L2 or the
// simulated Lumo) to the frame consumers (video panel, screenshot, recorder).
// SDL2 surfaces cannot carry YUY2, so frames travel as this plain record.
//
// Ownership: the pixels belong to the camera back end and stay valid only for
// the duration of the consumer callback; a consumer that keeps the picture
// copies it, using this frame's own pitch and size.

#include <cstdint>

struct MolVideoFrame {
    const uint8_t* pixels = nullptr;
    int pitch = 0;            // bytes from one row to the next
    int width = 0;            // pixels
    int height = 0;           // rows
    uint32_t pixelFormat = 0; // an SDL_PIXELFORMAT_* value (SDL_PIXELFORMAT_YUY2 from the device)
    uint64_t timestampNs = 0; // capture time, monotonic clock, nanoseconds
};

// Called on the capture thread for every delivered frame.
using MolVideoFrameCallback = void (*)(void* user, const MolVideoFrame& frame);
