// Apart from info.cpp so that users of Info that never read guest memory
// need not link the engine's memory hooks.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

namespace {

// Keeps bits 0 to 47 of a guest pointer. User data words 0x00001000 and 0xABCD0002 join to
// 0xABCD000200001000, and the mask leaves 0x200001000.
constexpr u64 GuestPointerMask = (u64{1} << 48) - 1;
constexpr u32 BufferDwords = 4;

} // namespace

// Finds the four-dword V# first, then copies the constants from the base address it holds. The
// block is written only in the last step, so on a false return it is as the caller left it.
bool Info::ReadTessConstantBuffer(TessConstantBlock& block) const {
    if (tess_consts_dword_offset < 0) {
        LOG_ERROR(Render_Recompiler, "Hull shader {:#018x} has no tessellation constants",
                  pgm_hash);
        return false;
    }
    const auto* memory = Common::Singleton<Core::MemoryManager>::Instance();
    const u64 offset = static_cast<u64>(tess_consts_dword_offset);
    const std::span<const u32> words = UserDataWords();
    std::array<u32, BufferDwords> sharp{};
    // Without a pointer, the V# lies in the user data itself and the offset indexes its words.
    // With 16 words, 12 is the last offset that passes.
    if (tess_consts_ptr_base == NoTessConstPointer) {
        if (offset + BufferDwords > words.size()) {
            LOG_ERROR(Render_Recompiler, "Tessellation constants V# at {} is past the user data",
                      offset);
            return false;
        }
        std::copy_n(words.begin() + offset, BufferDwords, sharp.begin());
    } else {
        const u64 slot = tess_consts_ptr_base;
        // The pointer takes two words, low half first, so the word after the slot must exist too.
        if (slot + 1 >= words.size()) {
            LOG_ERROR(Render_Recompiler,
                      "Tessellation constants pointer at {} is past the user data", slot);
            return false;
        }
        const u64 table = (u64{words[slot]} | u64{words[slot + 1]} << 32) & GuestPointerMask;
        // The offset counts dwords, so an offset of 8 adds 32 bytes.
        const u64 address = table + offset * sizeof(u32);
        // A range that is mapped only in part comes back shorter and is refused as well, before
        // the copy touches it.
        if (memory->ClampRangeSize(address, sizeof(sharp)) != sizeof(sharp)) {
            LOG_ERROR(Render_Recompiler, "Tessellation constants V# at {:#x} is not mapped",
                      address);
            return false;
        }
        std::memcpy(sharp.data(), reinterpret_cast<const void*>(address), sizeof(sharp));
    }
    const u64 base = std::bit_cast<AmdGpu::Buffer>(sharp).base_address;
    if (memory->ClampRangeSize(base, sizeof(block.words)) != sizeof(block.words)) {
        LOG_ERROR(Render_Recompiler, "Tessellation constants at {:#x} are not mapped", base);
        return false;
    }
    std::memcpy(block.words.data(), reinterpret_cast<const void*>(base), sizeof(block.words));
    return true;
}

} // namespace Shader
