// Decoding of PNG pictures (the save-list pictures) into 8-bit RGBA.
#pragma once

#include <vector>

#include "common/types.h"

namespace ZyrnPng {

struct Image {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgba; // row after row, 4 bytes a pixel
};

// True when the file was read and decoded; the image then holds it. False
// otherwise, the image left empty.
bool LoadRgba(const char* path, Image& image);

} // namespace ZyrnPng
