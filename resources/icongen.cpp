// Build-time tool: draws the toolbar icons and writes them as a C++ source.
// Usage: lumo_icongen ICON_FONT TEXT_FONT OUTPUT.cpp [PREVIEW.png]
//
// Every icon is 40 x 40 pixels, RGBA in byte order R, G, B, A: black ink whose
// alpha is the coverage, so the program can derive the light-theme variant
// (alpha x 0.8) and the dark-theme one (colours inverted) from one picture.
// Most icons are one Font Awesome 5 Free Solid glyph; "fit_1_1" is the text
// "1:1" in a rounded frame, and the device switcher's "no_1".."no_3" are a
// filled disc with the digit cut out of it.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 40;

// Coverage 0..255 per pixel, one byte each.
struct Mask {
    std::vector<uint8_t> a = std::vector<uint8_t>(kSize * kSize, 0);

    uint8_t& At(int x, int y) { return a[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)]; }
};

struct Icon {
    const char* name;
    Mask mask;
};

class Fonts {
public:
    bool Open(const char* iconPath, const char* textPath)
    {
        if (FT_Init_FreeType(&mLibrary) != 0)
            return false;
        if (FT_New_Face(mLibrary, iconPath, 0, &mIcon) != 0) {
            std::fprintf(stderr, "lumo_icongen: cannot read %s\n", iconPath);
            return false;
        }
        if (FT_New_Face(mLibrary, textPath, 0, &mText) != 0) {
            std::fprintf(stderr, "lumo_icongen: cannot read %s\n", textPath);
            return false;
        }
        return true;
    }
    ~Fonts()
    {
        if (mIcon)
            FT_Done_Face(mIcon);
        if (mText)
            FT_Done_Face(mText);
        if (mLibrary)
            FT_Done_FreeType(mLibrary);
    }

    FT_Face icon() const { return mIcon; }
    FT_Face text() const { return mText; }

private:
    FT_Library mLibrary = nullptr;
    FT_Face mIcon = nullptr;
    FT_Face mText = nullptr;
};

// A rendered run of glyphs: coverage with its own size.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> a;
};

// Renders text (one or more code points) at pixel size px into one bitmap
// whose box is the union of the glyphs' ink.
bool RenderRun(FT_Face face, const std::vector<uint32_t>& codes, int px, Bitmap& out)
{
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0)
        return false;
    struct Placed {
        int left, top, width, rows, pitch;
        std::vector<uint8_t> pixels;
    };
    std::vector<Placed> placed;
    int penX = 0;
    int minX = 1 << 20, maxX = -(1 << 20), minY = 1 << 20, maxY = -(1 << 20);
    for (uint32_t code : codes) {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (index == 0) {
            std::fprintf(stderr, "lumo_icongen: no glyph for U+%04X\n", code);
            return false;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            return false;
        const FT_GlyphSlot slot = face->glyph;
        Placed p;
        p.left = penX + slot->bitmap_left;
        p.top = -slot->bitmap_top;
        p.width = static_cast<int>(slot->bitmap.width);
        p.rows = static_cast<int>(slot->bitmap.rows);
        p.pitch = slot->bitmap.pitch;
        p.pixels.assign(slot->bitmap.buffer, slot->bitmap.buffer + static_cast<size_t>(p.rows) * std::abs(p.pitch));
        if (p.width > 0 && p.rows > 0) {
            minX = std::min(minX, p.left);
            maxX = std::max(maxX, p.left + p.width);
            minY = std::min(minY, p.top);
            maxY = std::max(maxY, p.top + p.rows);
        }
        penX += static_cast<int>(slot->advance.x >> 6);
        placed.push_back(std::move(p));
    }
    if (maxX <= minX || maxY <= minY)
        return false;
    out.width = maxX - minX;
    out.height = maxY - minY;
    out.a.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (const Placed& p : placed) {
        for (int y = 0; y < p.rows; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const uint8_t v = p.pixels[static_cast<size_t>(y) * std::abs(p.pitch) + x];
                uint8_t& d = out.a[static_cast<size_t>(p.top - minY + y) * out.width + (p.left - minX + x)];
                d = std::max(d, v);
            }
        }
    }
    return true;
}

// Renders the run so that its ink fits a box of `box` pixels, centred on
// (cx, cy) of the icon; the pixel size is found by measuring once at 100 px.
bool DrawFitted(FT_Face face, const std::vector<uint32_t>& codes, double boxW, double boxH, double cx, double cy,
                Mask& mask, bool cut = false)
{
    Bitmap probe;
    if (!RenderRun(face, codes, 100, probe))
        return false;
    const double scale = std::min(boxW / probe.width, boxH / probe.height);
    int px = std::max(4, static_cast<int>(std::floor(100 * scale)));
    Bitmap bm;
    // Hinting can make the ink one pixel larger than predicted: shrink until it fits.
    for (;; --px) {
        if (!RenderRun(face, codes, px, bm))
            return false;
        if ((bm.width <= std::ceil(boxW) && bm.height <= std::ceil(boxH)) || px <= 4)
            break;
    }
    const int x0 = static_cast<int>(std::lround(cx - bm.width / 2.0));
    const int y0 = static_cast<int>(std::lround(cy - bm.height / 2.0));
    for (int y = 0; y < bm.height; ++y) {
        for (int x = 0; x < bm.width; ++x) {
            const int tx = x0 + x, ty = y0 + y;
            if (tx < 0 || ty < 0 || tx >= kSize || ty >= kSize)
                continue;
            const uint8_t v = bm.a[static_cast<size_t>(y) * bm.width + x];
            uint8_t& d = mask.At(tx, ty);
            d = cut ? static_cast<uint8_t>(d * (255 - v) / 255) : std::max(d, v);
        }
    }
    return true;
}

// Anti-aliased outline of a rounded rectangle (supersampled 4 x 4).
void DrawRoundedFrame(Mask& mask, double x0, double y0, double x1, double y1, double radius, double stroke)
{
    auto inside = [&](double px, double py, double inset) {
        const double l = x0 + inset, t = y0 + inset, r = x1 - inset, b = y1 - inset;
        const double rad = std::max(0.0, radius - inset);
        if (px < l || px > r || py < t || py > b)
            return false;
        const double cx = std::clamp(px, l + rad, r - rad);
        const double cy = std::clamp(py, t + rad, b - rad);
        return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= rad * rad;
    };
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
                    hits += inside(px, py, 0.0) && !inside(px, py, stroke);
                }
            }
            uint8_t& d = mask.At(x, y);
            d = std::max<uint8_t>(d, static_cast<uint8_t>(hits * 255 / 16));
        }
    }
}

bool Build(const Fonts& fonts, std::vector<Icon>& icons)
{
    // Font Awesome 5 Free Solid code points.
    struct GlyphIcon {
        const char* name;
        uint32_t code;
    };
    static const GlyphIcon glyphs[] = {
        {"atx_power", 0xf011},  // power-off
        {"camcorder", 0xf03d},  // video
        {"camera", 0xf030},     // camera
        {"connect", 0xf1e6},    // plug
        {"ctrlaltdel", 0xf11c}, // keyboard
        {"fullscreen", 0xf065}, // expand
        {"gpio", 0xf2db},       // microchip
        {"menu", 0xf0c9},       // bars
        {"mouse", 0xf8cc},      // mouse
        {"paste", 0xf0ea},      // paste
        {"settings", 0xf013},   // cog
        {"stop", 0xf04d},       // stop
    };
    constexpr double kBox = 26.0;
    constexpr double kCentre = kSize / 2.0;
    for (const GlyphIcon& g : glyphs) {
        Icon icon {g.name, {}};
        if (!DrawFitted(fonts.icon(), {g.code}, kBox, kBox, kCentre, kCentre, icon.mask))
            return false;
        icons.push_back(std::move(icon));
    }

    Icon fit {"fit_1_1", {}};
    DrawRoundedFrame(fit.mask, 5.0, 9.0, 35.0, 31.0, 4.0, 2.0);
    if (!DrawFitted(fonts.text(), {'1', ':', '1'}, 19.0, 12.0, kCentre, kCentre, fit.mask))
        return false;
    icons.push_back(std::move(fit));

    for (char digit : {'1', '2', '3'}) {
        Icon disc {nullptr, {}};
        static const char* const names[] = {"no_1", "no_2", "no_3"};
        disc.name = names[digit - '1'];
        if (!DrawFitted(fonts.icon(), {0xf111}, 28.0, 28.0, kCentre, kCentre, disc.mask))
            return false;
        if (!DrawFitted(fonts.text(), {static_cast<uint32_t>(digit)}, 12.0, 16.0, kCentre, kCentre, disc.mask, true))
            return false;
        icons.push_back(std::move(disc));
    }
    std::sort(icons.begin(), icons.end(), [](const Icon& a, const Icon& b) { return std::string(a.name) < b.name; });
    return true;
}

bool WriteSource(const char* path, const std::vector<Icon>& icons)
{
    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        std::fprintf(stderr, "lumo_icongen: cannot write %s\n", path);
        return false;
    }
    std::fprintf(out, "// Generated by lumo_icongen at build time; do not edit.\n#include \"MocResources.h\"\n\n"
                      "namespace MocResources {\nnamespace {\n");
    for (const Icon& icon : icons) {
        std::fprintf(out, "const unsigned char k_%s[] = {", icon.name);
        for (size_t i = 0; i < icon.mask.a.size(); ++i)
            std::fprintf(out, "%s0,0,0,%u,", (i % 12) ? "" : "\n", icon.mask.a[i]);
        std::fprintf(out, "\n};\n");
    }
    std::fprintf(out, "} // namespace\n\nconst ImageData ImageData::s_imageData[] = {\n");
    for (const Icon& icon : icons)
        std::fprintf(out, "    {\"%s\", %d, %d, k_%s},\n", icon.name, kSize, kSize, icon.name);
    std::fprintf(out, "};\nconst std::size_t ImageData::s_imageCount = %zu;\n\n} // namespace MocResources\n",
                 icons.size());
    return std::fclose(out) == 0;
}

// A contact sheet of every icon in both theme variants, for looking at them.
bool WritePreview(const char* path, const std::vector<Icon>& icons)
{
    const int cell = kSize + 8;
    const int width = cell * static_cast<int>(icons.size());
    const int height = cell * 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < 2; ++row) {
        const int bg = row == 0 ? 230 : 15; // light theme, then dark theme
        const int ink = row == 0 ? 0 : 255;
        for (int y = row * cell; y < (row + 1) * cell; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(bg);
        for (size_t i = 0; i < icons.size(); ++i) {
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const double a = icons[i].mask.a[static_cast<size_t>(y) * kSize + x] / 255.0 * 0.8;
                    const int px = static_cast<int>(i) * cell + 4 + x, py = row * cell + 4 + y;
                    for (int c = 0; c < 3; ++c)
                        rgb[(static_cast<size_t>(py) * width + px) * 3 + c] =
                            static_cast<uint8_t>(std::lround(bg * (1 - a) + ink * a));
                }
            }
        }
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s ICON_FONT TEXT_FONT OUTPUT.cpp [PREVIEW.png]\n", argv[0]);
        return 2;
    }
    Fonts fonts;
    if (!fonts.Open(argv[1], argv[2]))
        return 1;
    std::vector<Icon> icons;
    if (!Build(fonts, icons)) {
        std::fprintf(stderr, "lumo_icongen: drawing the icons failed\n");
        return 1;
    }
    if (!WriteSource(argv[3], icons))
        return 1;
    if (argc == 5 && !WritePreview(argv[4], icons)) {
        std::fprintf(stderr, "lumo_icongen: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
