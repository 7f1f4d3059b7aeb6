// The game's information, filled once by zyrngpu_init from the engine's init
// record and reached through Common::Singleton<Common::ElfInfo>.
#pragma once

#include <string>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

class ElfInfo {
public:
    // Both accessors are only valid after zyrngpu_init.
    const std::string& GameSerial() const {
        ASSERT(initialized);
        return serial;
    }
    u32 GetPSFAttributes() const {
        ASSERT(initialized);
        return psf_attributes;
    }

    bool initialized = false;
    std::string serial;
    std::string title;
    std::string app_version;
    u32 compiled_sdk_version = 0;
    u32 psf_attributes = 0;
};

} // namespace Common
