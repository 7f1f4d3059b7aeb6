#include "app/bytes_images.h"

#include "app/artwork.h"

namespace Launcher::app {

const Texture* BytesImageLoader::Load(TextureFactory& gui, std::string_view uri,
                                      std::string_view bytes) {
    if (!uri.starts_with(BytesUriPrefix)) {
        return nullptr;
    }
    if (const auto known = textures.find(uri); known != textures.end()) {
        return known->second.get();
    }
    // A picture that did not decode or upload stays empty rather than being
    // decoded again every frame.
    return textures.emplace(std::string{uri}, DecodeTexture(gui, uri, bytes)).first->second.get();
}

void BytesImageLoader::Forget(std::string_view uri) {
    if (const auto known = textures.find(uri); known != textures.end()) {
        textures.erase(known);
    }
}

} // namespace Launcher::app
