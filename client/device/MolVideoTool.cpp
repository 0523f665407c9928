#include "MolVideoTool.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MolVideoTool {

namespace {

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
    axis.step = static_cast<uint32_t>((static_cast<uint64_t>(src) * 65536u) / static_cast<uint64_t>(dst));
    axis.start = static_cast<int32_t>((axis.step + 1) / 2) - 32768;
    int64_t pos = axis.start;
    for (int k = 0; k < dst; ++k, pos += axis.step) {
        if (pos < 0)
            ++axis.lowCount;
        else if (static_cast<uint16_t>(pos >> 16) >= src - 1)
            ++axis.highCount;
    }
    return axis;
}

// Blends two XRGB8888 pixels channel by channel, (a x (128 - f) + b x f) >> 7
// with f in 0..128, two channels at a time in 16-bit lanes: a lane holds at
// most 255 x 128, so no channel spills into its neighbour, and the mask drops
// the bits the shift moves across lanes. Exactly the per-byte result.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t f)
{
    const uint32_t g = 128 - f;
    const uint32_t lo = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 7) & 0x00FF00FFu;
    const uint32_t hi = ((((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) >> 7) & 0x00FF00FFu;
    return lo | (hi << 8);
}

} // namespace

int ScaleImageLinear(int srcW, int srcH, Uint32 format, const void* src, int srcPitch, int dstW, int dstH, void* dst,
                     int dstPitch)
{
    if (format != SDL_PIXELFORMAT_XRGB8888 || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || !src || !dst ||
        srcPitch < srcW * 4 || dstPitch < dstW * 4)
        return -1;
    const Axis ax = GetScalerDatas(srcW, dstW);
    const Axis ay = GetScalerDatas(srcH, dstH);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);

    // Per column: the left source column and its weight; an edge column
    // (before the first or on the last sample) is taken alone (weight 0).
    // The counts guarantee that an inner column's right neighbour and an
    // inner row's lower neighbour lie inside the source picture.
    std::vector<int> columnX(static_cast<size_t>(dstW));
    std::vector<uint32_t> columnF(static_cast<size_t>(dstW));
    int64_t px = ax.start;
    for (int j = 0; j < dstW; ++j, px += ax.step) {
        int x = 0;
        uint32_t f = 0;
        if (j < ax.lowCount) {
            x = 0;
        } else if (j > dstW - ax.highCount - 1) {
            x = srcW - 1;
        } else {
            x = static_cast<int>(px >> 16);
            f = static_cast<uint32_t>((px >> 9) & 127);
        }
        columnX[static_cast<size_t>(j)] = x;
        columnF[static_cast<size_t>(j)] = f;
    }
#if defined(__SSE2__)
    // Per column the 16-bit weights of its two source pixels, 128 - f and f.
    std::vector<std::array<int16_t, 8>> columnWeights(static_cast<size_t>(dstW));
    for (size_t j = 0; j < columnWeights.size(); ++j) {
        const auto f = static_cast<int16_t>(columnF[j]);
        const auto g = static_cast<int16_t>(128 - columnF[j]);
        columnWeights[j] = {g, g, g, g, f, f, f, f};
    }
#endif

    // One source row pair blended vertically, then sampled per column: the
    // same result as blending the rows first for both columns of each pixel.
    // The row keeps one spare pixel so an edge column may read a neighbour
    // (with weight 0).
    std::vector<uint32_t> row(static_cast<size_t>(srcW) + 1, 0);
    int64_t py = ay.start;
    for (int i = 0; i < dstH; ++i, py += ay.step) {
        int y0 = 0;
        uint32_t fy = 0;
        if (i < ay.lowCount) {
            y0 = 0;
        } else if (i > dstH - ay.highCount - 1) {
            y0 = srcH - 1;
        } else {
            y0 = static_cast<int>(py >> 16);
            fy = static_cast<uint32_t>((py >> 9) & 127);
        }
        const uint8_t* r0 = in + static_cast<size_t>(y0) * static_cast<size_t>(srcPitch);
        auto* rowBytes = reinterpret_cast<uint8_t*>(row.data());
        const size_t bytes = static_cast<size_t>(srcW) * 4;
        if (fy == 0) {
            std::memcpy(rowBytes, r0, bytes);
        } else {
            const uint8_t* r1 = r0 + srcPitch;
            size_t b = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            const __m128i wf = _mm_set1_epi16(static_cast<short>(fy));
            const __m128i wg = _mm_set1_epi16(static_cast<short>(128 - fy));
            for (; b + 16 <= bytes; b += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + b));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + b));
                const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wg),
                                                                _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), wf)),
                                                  7);
                const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wg),
                                                                _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), wf)),
                                                  7);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rowBytes + b), _mm_packus_epi16(lo, hi));
            }
#endif
            for (; b < bytes; b += 4) {
                uint32_t a, c;
                std::memcpy(&a, r0 + b, 4);
                std::memcpy(&c, r1 + b, 4);
                const uint32_t v = Blend(a, c, fy);
                std::memcpy(rowBytes + b, &v, 4);
            }
        }
        row[static_cast<size_t>(srcW)] = row[static_cast<size_t>(srcW) - 1];
        uint8_t* o = out + static_cast<size_t>(i) * static_cast<size_t>(dstPitch);
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (int j = 0; j < dstW; ++j) {
            // The column's two pixels as 16-bit channels, weighted, halves added.
            const __m128i pair = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.data() + columnX[static_cast<size_t>(j)])), zero);
            const __m128i weights = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(columnWeights[static_cast<size_t>(j)].data()));
            const __m128i weighted = _mm_mullo_epi16(pair, weights);
            const __m128i sum = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 7);
            const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
            std::memcpy(o + static_cast<size_t>(j) * 4, &v, 4);
        }
#else
        for (int j = 0; j < dstW; ++j) {
            const size_t x = static_cast<size_t>(columnX[static_cast<size_t>(j)]);
            const uint32_t f = columnF[static_cast<size_t>(j)];
            const uint32_t v = f == 0 ? row[x] : Blend(row[x], row[x + 1], f);
            std::memcpy(o + static_cast<size_t>(j) * 4, &v, 4);
        }
#endif
    }
    return 0;
}

bool ConvertToXrgb8888(int width, int height, Uint32 format, const void* src, int srcPitch, void* dst, int dstPitch)
{
    if (width <= 0 || height <= 0 || !src || !dst)
        return false;
    // Full-range BT.601 matrix (JPEG), whatever the picture size.
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_JPEG);
    return SDL_ConvertPixels(width, height, format, src, srcPitch, SDL_PIXELFORMAT_XRGB8888, dst, dstPitch) == 0;
}

} // namespace MolVideoTool
