#pragma once
// Hexadecimal text of device identifiers (the eight-digit id at the start of
// a device's identifier text).

#include <cstdint>
#include <string_view>

namespace MolHexText {

// The first 8 characters of text as a hexadecimal number (either case);
// false when there are fewer or they are not all hexadecimal digits. value is
// unspecified after a false return.
inline bool ParseHex8(std::string_view text, uint32_t& value)
{
    if (text.size() < 8) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

} // namespace MolHexText
