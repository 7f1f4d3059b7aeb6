// What the portable interface's tests on a device share: the test device as
// a device description and the fixture's images as resource records.
#pragma once

#include "portable_sample_records.h"
#include "../ffx/ffx_rig.h"

namespace ZyrnTest {

class PortableTest : public FfxTest {
protected:
    void TearDown() override;

    // The fixture's device, its first backend value `any_memory_type`.
    FfxVkPortableDeviceDescription DeviceDescription(u32 any_memory_type = 0);
    // `image` as a record, in `state_index`.
    static FfxVkPortableResourceDescription RecordOf(const GpuImage& image, u32 state_index = 2);
};

} // namespace ZyrnTest
