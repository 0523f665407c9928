#pragma once
// Pictures compiled into the program: the toolbar icons, drawn at build time
// by lumo_icongen (resources/icongen.cpp). Read-only data; any thread.

#include <cstddef>
#include <string>

namespace MocResources {

// One icon: width x height pixels, 4 bytes each in R, G, B, A order.
struct ImageData {
    const char* name;
    int width;
    int height;
    const unsigned char* rgba;

    // The icon with this name, or null for a name not in the table.
    static const ImageData* Get(const std::string& name);

    static const ImageData s_imageData[];
    static const std::size_t s_imageCount;
};

} // namespace MocResources
