// The launcher's paint colours: 8-bit RGBA with the alpha already multiplied
// into the colour channels, as the window's painters think of them. The
// toolkit blends straight alpha, so a colour is unmultiplied only where it is
// handed to the draw list.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Launcher::ui {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Colour&) const = default;
};

// A computed channel: clamped to 0..255, then truncated.
constexpr std::uint8_t Channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

constexpr Colour Opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b, 255};
}

// Channels that already carry the alpha: (25, 25, 25, 25) is white at 25.
constexpr Colour Premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
}

// Unmultiplied channels; the alpha may be a computed value.
constexpr Colour Straight(float r, float g, float b, float a) {
    const float alpha = Channel(a);
    const auto multiply = [alpha](float channel) {
        return static_cast<std::uint8_t>((Channel(channel) * alpha + 127.0f) / 255.0f);
    };
    return {multiply(r), multiply(g), multiply(b), static_cast<std::uint8_t>(alpha)};
}

// An opaque colour at `alpha`, premultiplied.
constexpr Colour WithAlpha(Colour colour, std::uint8_t alpha) {
    return Straight(colour.r, colour.g, colour.b, alpha);
}

// a·(1 − t) + b·t per channel.
constexpr Colour Lerp(Colour a, Colour b, float t) {
    const auto mix = [t](std::uint8_t x, std::uint8_t y) {
        return Channel(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t);
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// The toolkit's packed straight-alpha colour (ImU32).
std::uint32_t ToToolkit(Colour colour);

} // namespace Launcher::ui
