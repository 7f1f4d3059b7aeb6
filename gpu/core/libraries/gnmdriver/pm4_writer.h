// The few PM4 type-3 forms the driver's builders write, as header values and
// small writers over the game's command space.
#pragma once

#include "common/types.h"

namespace Libraries::GnmDriver::Pm4 {

constexpr u32 Type3 = 0xC0000000;

// Opcodes written by the builders.
enum Op : u32 {
    Nop = 0x10,
    ClearState = 0x12,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    WaitRegMem = 0x3C,
    EventWriteEop = 0x47,
    AcquireMem = 0x58,
    SetContextReg = 0x69,
    SetShReg = 0x76,
    DrawIndexIndirectCountMulti = 0x9D,
};

// Shader-type bit of packets built for the compute engine.
constexpr u32 ComputeShaderType = 0x2;

// Register bases of the SET_*_REG offsets.
constexpr u32 ShRegBase = 0x2C00;
constexpr u32 ContextRegBase = 0xA000;

// A type-3 header for a packet of `total_dwords` dwords, header included.
constexpr u32 Header(Op op, u32 total_dwords) {
    return Type3 | ((total_dwords - 2) << 16) | (u32{op} << 8);
}

// A filler NOP over `total_dwords`: only its header and first body dword are
// written; the command processor skips the rest.
inline void WriteFiller(u32* at, u32 total_dwords) {
    at[0] = Header(Nop, total_dwords);
    at[1] = 0;
}

} // namespace Libraries::GnmDriver::Pm4

namespace Libraries::GnmDriver {

// Dispatch initiator: compute-shader enable plus the two bits taken from the flags.
inline constexpr u32 DispatchInitiatorEnable = 0x1;
inline constexpr u32 DispatchInitiatorFlagBits = 0x18;
// The poll interval of the WaitRegMem packets the builders write.
inline constexpr u32 WaitPollInterval = 10;

} // namespace Libraries::GnmDriver
