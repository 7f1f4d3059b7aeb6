// Register application: the register effect of one type-3 packet, shared by
// the command processor and the draw-preparation pre-pass.
#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

namespace {

// SH offsets of the compute registers, which each queue keeps on its own.
constexpr u32 ComputeShFirst = 0x200;
constexpr u32 ComputeShLast = 0x250;

// Body dwords each packet kind must have for the fields register application
// reads.
constexpr u32 MinBodyDwords(PM4ItOpcode opcode) {
    switch (opcode) {
    case PM4ItOpcode::IndexBufferSize:
    case PM4ItOpcode::IndexType:
    case PM4ItOpcode::NumInstances:
    case PM4ItOpcode::EventWrite:
        return 1;
    case PM4ItOpcode::IndexBase:
    case PM4ItOpcode::DrawIndexAuto:
        return 2;
    case PM4ItOpcode::DrawIndexOffset2:
        return 4;
    case PM4ItOpcode::DrawIndex2:
        return 5;
    default:
        return 0;
    }
}

// Registers the command processor writes from draw and index packets.
constexpr std::size_t IndexBaseHi = AMDGPU_REG_INDEX(index_base_hi);
constexpr std::size_t IndexBaseLo = AMDGPU_REG_INDEX(index_base_lo);
constexpr std::size_t DrawInitiator = AMDGPU_REG_INDEX(draw_initiator);
constexpr std::size_t MaxIndexCount = AMDGPU_REG_INDEX(max_index_count);
constexpr std::size_t IndexType = AMDGPU_REG_INDEX(index_type);
constexpr std::size_t StreamoutControl = AMDGPU_REG_INDEX(streamout_control);
constexpr std::size_t IndexCount = AMDGPU_REG_INDEX(index_count);
constexpr std::size_t InstanceCount = AMDGPU_REG_INDEX(instance_count);

class RegisterWriter {
public:
    RegisterWriter(Regs& regs_, RegDirty* dirty_) : regs{regs_}, dirty{dirty_} {}

    void Set(std::size_t reg, u32 value) {
        regs.reg_array[reg] = value;
        Mark(reg);
    }

    // The low byte of the index base's high part; the other bits stay.
    void SetIndexBaseHi(u32 value) {
        Set(IndexBaseHi, (regs.index_base_hi & ~0xFFu) | (value & 0xFF));
    }

    // Copies a register run of a register-setting packet. False, with nothing
    // written, when the run would pass the end of the file.
    [[gnu::always_inline]] bool SetRun(const PM4CmdSetData& packet, u32 space_base) {
        const u32 count = packet.NumValues();
        if (count == 0) {
            return true;
        }
        const u32 first = space_base + packet.RegOffset();
        if (!WriteRegisterRun(regs.reg_array, first, packet.Values(), count)) {
            LOG_ERROR(Render, "Register write past the register file refused: {} of {} values "
                              "from register {:#x}",
                      packet.Header().Opcode(), count, first);
            return false;
        }
        if (dirty) {
            dirty->MarkRange(first, count);
        }
        return true;
    }

private:
    void Mark(std::size_t reg) {
        if (dirty) {
            dirty->Mark(static_cast<u32>(reg));
        }
    }

    Regs& regs;
    RegDirty* dirty;
};

} // namespace

void Liverpool::ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty) {
    const PM4ItOpcode opcode = header->Opcode();
    if (opcode < PM4ItOpcode::ClearState || opcode > PM4ItOpcode::SetUconfigReg) {
        return;
    }
    const u32* dwords = &header->raw;
    const u32 body = header->BodyDwords();
    if (body < MinBodyDwords(opcode)) {
        LOG_ERROR(Render, "Register packet {} refused: {} body dwords are too few", opcode, body);
        return;
    }
    RegisterWriter writer{regs, dirty};
    switch (opcode) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty) {
            dirty->bits.fill(0);
            dirty->all = true;
        }
        break;
    case PM4ItOpcode::IndexBufferSize:
        writer.Set(IndexCount, PM4CmdIndexBufferSize{dwords}.NumIndices());
        break;
    case PM4ItOpcode::IndexBase: {
        const PM4CmdIndexBase packet{dwords};
        writer.Set(IndexBaseLo, packet.BaseLo());
        writer.SetIndexBaseHi(packet.BaseHi());
        break;
    }
    case PM4ItOpcode::DrawIndex2: {
        const PM4CmdDrawIndex2 packet{dwords};
        writer.Set(MaxIndexCount, packet.MaxSize());
        writer.Set(IndexBaseLo, packet.IndexBaseLo());
        writer.SetIndexBaseHi(packet.IndexBaseHi());
        writer.Set(IndexCount, packet.IndexCount());
        writer.Set(DrawInitiator, packet.DrawInitiator());
        break;
    }
    case PM4ItOpcode::IndexType:
        writer.Set(IndexType, PM4CmdIndexType{dwords}.IndexType());
        break;
    case PM4ItOpcode::DrawIndexAuto: {
        const PM4CmdDrawIndexAuto packet{dwords};
        writer.Set(IndexCount, packet.IndexCount());
        writer.Set(DrawInitiator, packet.DrawInitiator());
        break;
    }
    case PM4ItOpcode::NumInstances:
        writer.Set(InstanceCount, PM4CmdNumInstances{dwords}.NumInstances());
        break;
    case PM4ItOpcode::DrawIndexOffset2: {
        // The index offset is no register: the draw takes it from the packet.
        const PM4CmdDrawIndexOffset2 packet{dwords};
        writer.Set(MaxIndexCount, packet.MaxSize());
        writer.Set(IndexCount, packet.IndexCount());
        writer.Set(DrawInitiator, packet.DrawInitiator());
        break;
    }
    case PM4ItOpcode::EventWrite:
        if (PM4CmdEventWrite{dwords}.GetEventType() != EventType::SoVgtStreamoutFlush) {
            return;
        }
        writer.Set(StreamoutControl, regs.streamout_control | 1);
        break;
    case PM4ItOpcode::SetConfigReg:
        if (!writer.SetRun(PM4CmdSetData{dwords}, ConfigRegBase)) {
            return;
        }
        break;
    case PM4ItOpcode::SetContextReg:
        if (!writer.SetRun(PM4CmdSetData{dwords}, ContextRegBase)) {
            return;
        }
        break;
    case PM4ItOpcode::SetUconfigReg:
        if (!writer.SetRun(PM4CmdSetData{dwords}, UconfigRegBase)) {
            return;
        }
        break;
    case PM4ItOpcode::SetShReg: {
        // Compute registers belong to the queues, not to the shared file; the
        // packet still counts for the hash.
        const PM4CmdSetData packet{dwords};
        const bool compute = body > 0 && packet.RegOffset() >= ComputeShFirst &&
                             packet.RegOffset() <= ComputeShLast;
        if (!compute && !writer.SetRun(packet, ShRegBase)) {
            return;
        }
        break;
    }
    default:
        return;
    }
    hash = HashRegisterPacket(hash, dwords, body + 1);
}

} // namespace AmdGpu
