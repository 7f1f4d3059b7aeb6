// A texture factory without a GPU: each texture keeps its name, size and a
// serial number, so tests see which upload a slot holds and when it changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/texture.h"

namespace LauncherTest {

class FakeTexture : public Launcher::app::Texture {
public:
    FakeTexture(std::string name_, std::uint32_t width_, std::uint32_t height_, int serial_)
        : name{std::move(name_)}, width{width_}, height{height_}, serial{serial_} {}
    void* Id() const override { return nullptr; }
    std::uint32_t Width() const override { return width; }
    std::uint32_t Height() const override { return height; }

    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    int serial;
};

class FakeTextures : public Launcher::app::TextureFactory {
public:
    std::unique_ptr<Launcher::app::Texture> CreateTexture(
        std::string_view name, std::uint32_t width, std::uint32_t height,
        std::span<const std::uint8_t> rgba) override {
        last_size = rgba.size();
        return std::make_unique<FakeTexture>(std::string{name}, width, height, ++created);
    }

    int created = 0;
    std::size_t last_size = 0;
};

// The fake behind a slot, or null for an empty one.
inline const FakeTexture* Fake(const std::unique_ptr<Launcher::app::Texture>& slot) {
    return static_cast<const FakeTexture*>(slot.get());
}

} // namespace LauncherTest
