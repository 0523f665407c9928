#pragma once
// UTF-8 checks for text that comes from outside (the settings file, host
// paths). Invalid text is repaired, never rejected by throwing.

#include <cstddef>
#include <string>
#include <string_view>

namespace MocUtf8 {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence).
bool IsValid(std::string_view text);

// Replaces each ill-formed sequence (a maximal subpart, as Unicode recommends)
// with U+FFFD and returns how many were replaced.
size_t ReplaceInvalid(std::string& text);

} // namespace MocUtf8
