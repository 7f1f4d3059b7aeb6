// Pictures that pages hand over as encoded bytes under a "bytes://" URI:
// decoded on first use and kept by URI, so a frame draws them by handle.
// There is no file or network loader: pages read their pictures themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/texture.h"

namespace Launcher::app {

inline constexpr std::string_view BytesUriPrefix = "bytes://";

class BytesImageLoader {
public:
    // The texture of `uri`, decoding `bytes` the first time; null for a URI
    // that does not begin with "bytes://", and from then on for bytes that
    // did not decode or a texture that could not be made.
    const Texture* Load(TextureFactory& gui, std::string_view uri, std::string_view bytes);

    // Releases the texture of `uri` (or its failure), so that new bytes can
    // take its place.
    void Forget(std::string_view uri);

private:
    struct UriHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view uri) const {
            return std::hash<std::string_view>{}(uri);
        }
    };
    // Pages look their pictures up every frame.
    std::unordered_map<std::string, std::unique_ptr<Texture>, UriHash, std::equal_to<>> textures;
};

} // namespace Launcher::app
