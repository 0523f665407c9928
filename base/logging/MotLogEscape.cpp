#include "MotLogEscape.h"

#include <cstddef>

namespace {

bool IsContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// Length of the well-formed UTF-8 sequence of two or more bytes that starts
// at text[at], or 0 when there is none (the ranges of RFC 3629, section 4).
size_t SequenceLength(std::string_view text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0; // no overlong forms
        else if (lead == 0xED)
            secondHigh = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90; // no overlong forms
        else if (lead == 0xF4)
            secondHigh = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < secondLow || second > secondHigh)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(text[at + i])))
            return 0;
    // U+0080..U+009F are the C1 controls.
    if (lead == 0xC2 && second <= 0x9F)
        return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += 'x';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

} // namespace

std::string MotEscapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++at;
        } else if (const size_t length = c >= 0x80 ? SequenceLength(text, at) : 0) {
            out.append(text, at, length);
            at += length;
        } else {
            // One byte at a time: after a bad lead byte, what follows is looked at afresh.
            AppendEscaped(out, c);
            ++at;
        }
    }
    return out;
}
