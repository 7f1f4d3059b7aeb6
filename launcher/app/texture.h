// The window's pictures as the GUI draws them: a named RGBA8 texture, sampled
// linearly with clamped edges and no mipmaps, released when its owner drops
// it. The factory stands for the GUI context, so the launcher's start-up runs
// without a window where no GPU texture is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Launcher::app {

class Texture {
public:
    virtual ~Texture() = default;
    // What the GUI draws by (the toolkit's texture id).
    virtual void* Id() const = 0;
    virtual std::uint32_t Width() const = 0;
    virtual std::uint32_t Height() const = 0;
};

class TextureFactory {
public:
    virtual ~TextureFactory() = default;
    // Uploads `rgba` (width x height pixels, 4 bytes each, unmultiplied).
    virtual std::unique_ptr<Texture> CreateTexture(std::string_view name, std::uint32_t width,
                                                   std::uint32_t height,
                                                   std::span<const std::uint8_t> rgba) = 0;
};

} // namespace Launcher::app
