/*
 * Converts names between UTF-8, UTF-16 and code page 437, and folds case for comparing them. The
 * UTF conversions return false on any malformed input, leave out holding only what was converted
 * so far, and never substitute a replacement character. UpCase handles ASCII, Latin-1, Latin
 * Extended-A, Greek and Cyrillic by offsets and a few single mappings. Other characters come back
 * unchanged, so EqualNoCase compares them exactly.
 */
#include "fat/MolFatText.h"

namespace MolFatText {

namespace {

// Unicode of code page 437 bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

} // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out)
{
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        uint8_t c = static_cast<uint8_t>(in[i]);
        char32_t cp;
        size_t len;
        // The lead byte gives the sequence length and its payload bits. A stray continuation byte
        // (10xxxxxx) or a byte of 0xF8 and above as a lead falls to the refusal.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (i + len > in.size()) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            uint8_t cc = static_cast<uint8_t>(in[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are refused.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        if (cp >= 0x10000) {
            // A supplementary character becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // giving 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one right after it, and a lone low surrogate is refused
            // below.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                return false;
            }
            // This reverses the split: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

char16_t Cp437ToUnicode(uint8_t c)
{
    return c < 0x80 ? static_cast<char16_t>(c) : kCp437High[c - 0x80];
}

uint8_t UnicodeToCp437(char16_t c)
{
    if (c < 0x80) {
        return static_cast<uint8_t>(c);
    }
    // Reverse lookup by linear scan of the table. A character outside ASCII and the table yields
    // 0, marking no byte in this code page.
    for (int i = 0; i < 128; ++i) {
        if (kCp437High[i] == c) {
            return static_cast<uint8_t>(0x80 + i);
        }
    }
    return 0;
}

char16_t UpCase(char16_t c)
{
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 0x20) : c;
    }
    // Latin-1 lower case sits 0x20 above upper case, so 0xE9 becomes 0xC9; 0xF7 is excluded.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return static_cast<char16_t>(c - 0x20);
    }
    // Two Latin-1 letters have their upper case outside Latin-1.
    if (c == 0xFF) {
        return 0x178;
    }
    if (c == 0xB5) {
        return 0x39C;
    }
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs upper/lower on even/odd code points, except
        // in 0x139-0x148 and 0x179-0x17E where the upper case is odd.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            // In these ranges the even member is lower case, so 0x13A becomes 0x139 and 0x139
            // stays.
            return (c & 1) ? c : static_cast<char16_t>(c - 1);
        }
        // These four have no partner in this block and are returned unchanged.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
            return c;
        }
        // Elsewhere the odd member is lower case, so 0x101 becomes 0x100.
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Greek lower case sits 0x20 above upper case, e.g. 0x3B1 to 0x391. 0x3C2 is the one exception
    // and maps to 0x3A3.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0x3C2) {
        return 0x3A3;
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<char16_t>(c - 0x20);
    }
    // These Cyrillic letters sit 0x50 above their capitals, so 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    // Comparing lengths first is enough because UpCase maps one unit to one unit.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpCase(a[i]) != UpCase(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace MolFatText
