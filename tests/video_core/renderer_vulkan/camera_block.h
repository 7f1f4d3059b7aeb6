// The game's camera constant block as tests lay it out in guest memory: 216
// floats, of which the camera motion reads the far plane, its reciprocal, the
// render size, the view rows, the projection and the inverse view rows.
#pragma once

#include <array>
#include <cstring>

#include "common/types.h"

namespace ZyrnTest {

using Rows3x4 = std::array<std::array<float, 4>, 3>;

inline constexpr Rows3x4 IdentityRows{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

struct CameraBlock {
    float far_plane = 3000.0f;
    float inverse_far = 1.0f / 3000.0f;
    float width = 1280.0f;
    float height = 720.0f;
    Rows3x4 view = IdentityRows;
    Rows3x4 inverse_view = IdentityRows;
    std::array<float, 4> proj{1.0f, 1.0f, 1.0001f, -0.10001f}; // P00, P11, P22, P23
};

inline void WriteCameraBlock(u64 address, const CameraBlock& camera) {
    std::array<float, 216> floats{};
    floats[0] = camera.far_plane;
    floats[1] = camera.inverse_far;
    floats[4] = camera.width;
    floats[5] = camera.height;
    std::memcpy(&floats[8], camera.view.data(), sizeof(camera.view));
    floats[52] = camera.proj[0];
    floats[57] = camera.proj[1];
    floats[62] = camera.proj[2];
    floats[63] = camera.proj[3];
    std::memcpy(&floats[180], camera.inverse_view.data(), sizeof(camera.inverse_view));
    std::memcpy(reinterpret_cast<void*>(address), floats.data(), sizeof(floats));
}

} // namespace ZyrnTest
