/*
 * Finds a compiled-in icon by its exact name through a linear scan of the generated table.
 */
#include "MocResources.h"

namespace MocResources {

const ImageData* ImageData::Get(const std::string& name)
{
    for (std::size_t i = 0; i < s_imageCount; ++i) {
        if (name == s_imageData[i].name)
            return &s_imageData[i];
    }
    return nullptr;
}

} // namespace MocResources
