#pragma once
// Picture helpers of the video panel. Pure functions on caller-owned buffers;
// any thread.

#include <SDL.h>

#include <cstdint>

namespace MolVideoTool {

// Bilinear scaling of an XRGB8888 picture in 16.16 fixed point with 7-bit
// weights; samples sit at pixel centres and edge rows and columns are taken
// alone. All four bytes of a pixel are treated alike. 0 on success, -1 for
// another format, a size <= 0 or a pitch shorter than a row.
int ScaleImageLinear(int srcW, int srcH, Uint32 format, const void* src, int srcPitch, int dstW, int dstH, void* dst,
                     int dstPitch);

// Converts a frame to XRGB8888 rows of width x 4 bytes with full-range
// (JPEG) colour for YUV sources. False when SDL cannot convert it.
bool ConvertToXrgb8888(int width, int height, Uint32 format, const void* src, int srcPitch, void* dst, int dstPitch);

} // namespace MolVideoTool
