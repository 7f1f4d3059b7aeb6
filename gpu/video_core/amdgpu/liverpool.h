// The GPU command processor. This unit holds its register application: the
// routine that applies one type-3 packet's register effect to a register file,
// shared by the command processor and by the draw-preparation pre-pass, which
// runs it over its own register copy and must reach the same state and hash.
#pragma once

#include "common/types.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"

namespace AmdGpu {

class Liverpool {
public:
    // Continues `seed` over `count` dwords; a count of 0 returns the seed.
    static u64 HashRegisterPacket(u64 seed, const u32* dwords, u32 count);

    // Applies the register effect of the type-3 packet at `header`, whose
    // PacketDwords() the caller has checked lie in its buffer. Marks the
    // changed register groups in `dirty` when given and advances `hash` over
    // the whole packet when it is a register packet. A packet whose body is
    // too short for its fields, or whose register run would pass the end of
    // the file, is refused with a log line: nothing changes, not even the
    // hash. Reentrant: touches only its arguments.
    static void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty);
};

} // namespace AmdGpu
