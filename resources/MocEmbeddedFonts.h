#pragma once
// Font files compiled into the program at build time (see resources/CMakeLists.txt).
#include <cstddef>

extern const unsigned char g_fontCousineRegular[];
extern const std::size_t g_fontCousineRegular_size;
extern const unsigned char g_fontKarlaRegular[];
extern const std::size_t g_fontKarlaRegular_size;
extern const unsigned char g_fontRobotoMedium[];
extern const std::size_t g_fontRobotoMedium_size;
extern const unsigned char g_fontAwesomeSolid[];
extern const std::size_t g_fontAwesomeSolid_size;
