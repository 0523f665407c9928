/*
 * Resamples XRGB8888 pictures by bilinear interpolation and converts other SDL pixel formats to
 * XRGB8888. ScaleImageLinear gets 16.16 fixed-point source positions for each axis from
 * GetScalerDatas. Destination positions before the first source sample, or on or past the last
 * one, copy that edge pixel. The rest are blended with 7-bit weights through Blend. Each output
 * row first blends two source rows into one scratch row, then samples that row through a column
 * table built once per call.
 */
#include "MolVideoTool.h"

#include <vector>

namespace MolVideoTool {

namespace {

// Maps one axis from destination to source: start and step are 16.16 source positions, and the
// counts say how many positions at each end cannot be interpolated.
struct Axis {
    uint32_t step = 0;
    int32_t start = 0;
    int lowCount = 0;  // leading positions left of the first sample
    int highCount = 0; // trailing positions on or past the last sample
};

// Sampling positions of one axis: dst positions start + k * step (16.16).
Axis GetScalerDatas(int src, int dst)
{
    Axis axis;
    // Source pixels per destination pixel in 16.16: scaling 4 source pixels to 8 gives 32768, half
    // a pixel.
    axis.step = static_cast<uint32_t>((static_cast<uint64_t>(src) * 65536u) / static_cast<uint64_t>(dst));
    // Centre of the first destination pixel in source coordinates, moved back half a source pixel
    // so that integer positions name sample centres: with step 32768 this is 16384 - 32768 =
    // -16384, or -0.25.
    axis.start = static_cast<int32_t>((axis.step + 1) / 2) - 32768;
    int64_t pos = axis.start;
    // For 4 to 8 the positions run -0.25, 0.25 .. 3.25, giving lowCount 1 (the -0.25) and
    // highCount 1 (3.25, whose integer part 3 is the last column).
    for (int k = 0; k < dst; ++k, pos += axis.step) {
        if (pos < 0)
            ++axis.lowCount;
        else if (static_cast<uint16_t>(pos >> 16) >= src - 1)
            ++axis.highCount;
    }
    return axis;
}

inline uint8_t Blend(uint32_t a, uint32_t b, uint32_t f)
{
    // The weight f is out of 128: f 0 returns a, and f 64 averages, so 100 and 200 give 150.
    const uint32_t v = (a * (128 - f) + b * f) >> 7;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

} // namespace

int ScaleImageLinear(int srcW, int srcH, Uint32 format, const void* src, int srcPitch, int dstW, int dstH, void* dst,
                     int dstPitch)
{
    // Returns -1 without writing dst for any other format, a non-positive size, a null buffer, or
    // a pitch below four bytes per pixel.
    if (format != SDL_PIXELFORMAT_XRGB8888 || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || !src || !dst ||
        srcPitch < srcW * 4 || dstPitch < dstW * 4)
        return -1;
    const Axis ax = GetScalerDatas(srcW, dstW);
    const Axis ay = GetScalerDatas(srcH, dstH);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);
    const size_t srcBytes = static_cast<size_t>(srcPitch) * static_cast<size_t>(srcH);

    // Per column: the left source column, its weight and whether it is an
    // edge column taken alone.
    struct Column {
        int x;
        uint32_t f;
        bool alone;
    };
    std::vector<Column> columns(static_cast<size_t>(dstW));
    int64_t px = ax.start;
    for (int j = 0; j < dstW; ++j, px += ax.step) {
        // Inner columns keep the top 7 bits of the 16-bit fraction as their weight: px 1.75
        // (114688) gives column 1 and weight 96, three quarters of the way toward column 2.
        if (j < ax.lowCount)
            columns[static_cast<size_t>(j)] = {0, 0, true};
        else if (j > dstW - ax.highCount - 1)
            columns[static_cast<size_t>(j)] = {srcW - 1, 0, true};
        else
            columns[static_cast<size_t>(j)] = {static_cast<int>(px >> 16), static_cast<uint32_t>((px >> 9) & 127), false};
    }

    // One source row blended vertically, then sampled per column: the same
    // result as blending rows first for both columns of each pixel.
    std::vector<uint8_t> row(static_cast<size_t>(srcW) * 4);
    int64_t py = ay.start;
    for (int i = 0; i < dstH; ++i, py += ay.step) {
        const uint8_t* r0;
        const uint8_t* r1;
        uint32_t fy = 0;
        int y0;
        // Rows follow the same edge rule as columns; edge rows keep fy 0.
        if (i < ay.lowCount) {
            y0 = 0;
            r0 = r1 = in;
        } else if (i > dstH - ay.highCount - 1) {
            y0 = srcH - 1;
            r0 = r1 = in + static_cast<size_t>(y0) * srcPitch;
        } else {
            y0 = static_cast<int>(py >> 16);
            fy = static_cast<uint32_t>((py >> 9) & 127);
            r0 = in + static_cast<size_t>(y0) * srcPitch;
            r1 = r0 + srcPitch;
        }
        const size_t rowBytes = static_cast<size_t>(srcW) * 4;
        // With fy 0 the second row is never read, so edge rows, where r1 equals r0, cost a plain
        // copy.
        if (fy == 0) {
            for (size_t b = 0; b < rowBytes; ++b)
                row[b] = r0[b];
        } else {
            for (size_t b = 0; b < rowBytes; ++b)
                row[b] = Blend(r0[b], r1[b], fy);
        }
        // Rows are addressed by dstPitch, so bytes past dstW * 4 in each row are left as they
        // were.
        uint8_t* o = out + static_cast<size_t>(i) * dstPitch;
        for (int j = 0; j < dstW; ++j, o += 4) {
            const Column& c = columns[static_cast<size_t>(j)];
            const uint8_t* s = row.data() + static_cast<size_t>(c.x) * 4;
            if (c.alone) {
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = s[3];
                continue;
            }
            // Both source columns must lie inside the source picture.
            const size_t lastByte = static_cast<size_t>(y0 + (fy ? 1 : 0)) * srcPitch + static_cast<size_t>(c.x + 1) * 4 + 4;
            if (lastByte > srcBytes)
                continue;
            // All four bytes are blended, the unused X byte too, between columns x and x + 1 of
            // the vertically blended row.
            o[0] = Blend(s[0], s[4], c.f);
            o[1] = Blend(s[1], s[5], c.f);
            o[2] = Blend(s[2], s[6], c.f);
            o[3] = Blend(s[3], s[7], c.f);
        }
    }
    return 0;
}

bool ConvertToXrgb8888(int width, int height, Uint32 format, const void* src, int srcPitch, void* dst, int dstPitch)
{
    if (width <= 0 || height <= 0 || !src || !dst)
        return false;
    // Full-range BT.601 matrix (JPEG), whatever the picture size.
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_JPEG);
    // SDL_ConvertPixels returns 0 on success; the YUV mode set above is an SDL process-wide
    // setting, so it stays in force for later conversions.
    return SDL_ConvertPixels(width, height, format, src, srcPitch, SDL_PIXELFORMAT_XRGB8888, dst, dstPitch) == 0;
}

} // namespace MolVideoTool
