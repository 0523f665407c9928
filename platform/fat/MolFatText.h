#pragma once
// Text conversions of the FAT layer: UTF-8 at the interface, UTF-16 in long
// names, code page 437 in short names. All conversions are strict: invalid
// UTF-8 or an unpaired surrogate is refused, never passed through.

#include <cstdint>
#include <string>
#include <string_view>

namespace MolFatText {

bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Code page 437 byte to Unicode (bytes below 0x80 are ASCII).
char16_t Cp437ToUnicode(uint8_t c);
// Unicode to code page 437; 0 when the character has no code-page form.
uint8_t UnicodeToCp437(char16_t c);

// Upper case of a UTF-16 unit for the scripts short names can hold and for
// case-insensitive name comparison (ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic). Other units are returned unchanged.
char16_t UpCase(char16_t c);

bool EqualNoCase(std::u16string_view a, std::u16string_view b);

} // namespace MolFatText
