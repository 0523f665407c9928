#pragma once
// The simulated camera's picture, drawn straight into YUY2 (packed 4:2:2,
// Y0 U Y1 V, full-range BT.601 YCbCr as a JPEG picture uses):
//
//   top quarter   eight vertical 100% colour bars of equal width, left to
//                 right white, yellow, cyan, green, magenta, red, blue, black
//   below         "FRAME <n>", the frame counter in large digits, and under
//                 it the same number as a machine-readable stamp: 34 cells,
//                 a white start cell, 32 bits (most significant first, white
//                 = 1) and a black end cell
//   the rest      the target field: what the target received (typed text,
//                 pointer position and buttons), filled from the simulated
//                 target (LumoSimTarget.h) through TargetView
//
// Cost: the static background is drawn once per format; each frame restores
// only the rectangles the previous frame in the same buffer drew on, then
// draws the counter, stamp, text and pointer again. Not thread-safe: one
// producer thread renders.

#include <cstdint>
#include <string>
#include <vector>

namespace lumosim {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // half-open, pixels
};

// What the simulated target shows in the field.
struct TargetView {
    std::string text;  // typed text so far (the last lines that fit are shown)
    int pointerX = -1; // pointer position in picture pixels; -1: none
    int pointerY = -1;
    uint8_t buttons = 0; // bit 0 left, bit 1 right, bit 2 middle
    // The picture size the pointer position refers to; a picture of another
    // size scales it. 0: this picture's own size.
    int pictureWidth = 0;
    int pictureHeight = 0;
};

struct PictureLayout {
    int width = 0, height = 0;
    int scale = 1;      // pixels per font pixel of normal text
    int barsBottom = 0; // first row below the bars
    int barX[9] = {};   // bar i spans barX[i] .. barX[i+1]
    int counterX = 0, counterY = 0;
    int stampX = 0, stampY = 0, stampCell = 0, stampHeight = 0;
    Rect field; // the target field's inside

    static PictureLayout For(int width, int height);
};

class Picture {
public:
    static constexpr int kStampCells = 34;

    // Per buffer: which background it holds and what the last frame drew.
    struct BufferState {
        uint64_t generation = 0;
        std::vector<Rect> drawn;
    };

    // New size (width even); pitch in bytes, at least width * 2.
    void SetFormat(int width, int height, int pitch);
    void SetTitle(const std::string& title);
    const PictureLayout& Layout() const { return mLayout; }

    void Render(uint8_t* frame, BufferState& state, uint64_t frameNumber, const TargetView& view);

    // Reads the stamp of a YUY2 frame; false when no valid stamp is there.
    static bool ReadStamp(const uint8_t* frame, int pitch, int width, int height, uint32_t& number);
    // The 100% colour of bar i (0..7) as RGB.
    static void BarColour(int i, uint8_t& r, uint8_t& g, uint8_t& b);
    // Full-range BT.601 conversion used for every colour in the picture.
    static void ToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v);

private:
    void DrawBackground();

    PictureLayout mLayout;
    int mPitch = 0;
    std::string mTitle = "LUMO-SIM";
    uint64_t mGeneration = 0;
    std::vector<uint8_t> mBackground;
};

} // namespace lumosim
