/*
 * Embeds the font's bytes at compile time and returns a span over them.
 */
#include "shim/zyrn_overlay_font.h"

namespace ZyrnOverlay {

namespace overlay_font {

constexpr u8 DejaVuSans[] = {
#include "fonts/DejaVuSans.ttf.inc"
};

} // namespace overlay_font

std::span<const u8> OverlayFont() {
    return overlay_font::DejaVuSans;
}

} // namespace ZyrnOverlay
