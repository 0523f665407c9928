#include "MocUtf8.h"

#include <cstdint>

namespace {

// Length of the well-formed sequence that starts at text[i], or 0 when the
// sequence is ill-formed; *consumed is then the length of its maximal subpart
// (at least 1), which is replaced as one unit.
size_t SequenceLength(std::string_view text, size_t i, size_t* consumed)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    *consumed = 1;
    if (lead < 0x80)
        return 1;

    size_t length;
    uint8_t low = 0x80; // bounds of the second byte
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0; // continuation byte, C0, C1 or F5..FF
    }

    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size())
            return 0;
        const uint8_t b = byte(i + k);
        const uint8_t lo = k == 1 ? low : 0x80;
        const uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
        *consumed = k + 1;
    }
    return length;
}

} // namespace

namespace MocUtf8 {

bool IsValid(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t consumed;
        const size_t length = SequenceLength(text, i, &consumed);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

size_t ReplaceInvalid(std::string& text)
{
    if (IsValid(text))
        return 0;
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    size_t replaced = 0;
    for (size_t i = 0; i < text.size();) {
        size_t consumed;
        const size_t length = SequenceLength(text, i, &consumed);
        if (length == 0) {
            out.append(kReplacement, 3);
            ++replaced;
            i += consumed;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    text.swap(out);
    return replaced;
}

} // namespace MocUtf8
