// The byte layout of draw-pipe packets, shared by the writer on the
// command-processor thread and the executor on the draw thread. Packets
// start at ring offsets that are multiples of 64; fields are little-endian;
// the headers are copied in and out with memcpy.
//
// Function packet: FunctionPacketHeader, then the payload padded to 8.
// Draw packet: DrawPacketHeader; the u16 indices of the register blocks
// that follow, padded to 8; the blocks (32 registers each); the stage
// records (StageRecordHeader, its RingBindings, its user-data words, its
// flattened user-data words, padded to 8); the compute program (dispatches);
// the indirect record (indirect kinds); the whole register file (verify).
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

class Pipeline;
class Rasterizer;
struct PreparedDraw;

namespace DrawPacket {

struct Header {
    u32 size; // packet bytes; 0 marks a wrap to the start of the ring
    u32 body_size; // bytes after offset 8, written after the body
    u32 kind;      // DrawPipe::PacketKind
};

// Called on the draw thread as function(rasterizer, payload).
using Function = void (*)(Rasterizer& rasterizer, const u8* payload);

struct FunctionHeader {
    u32 size;
    u32 body_size;
    u32 kind;
    u32 len; // payload bytes
    Function function;
};

struct DrawHeader {
    u32 size;
    u32 body_size;
    u32 kind;
    u32 unused0;
    const Pipeline* pipeline; // null for fixed-function passes
    const PreparedDraw* prepared;
    u32 index_offset;
    u8 indexed;
    u8 reset; // the register file was reset to defaults since the last draw packet
    u16 block_count;
    u32 stage_count;
    u32 verify; // 1: the whole register file ends the body
    std::array<AmdGpu::CbDbExtent, AmdGpu::NumColorBuffers + 1> extents; // colour 0-7, depth
    u32 unused1;
    u64 ring_position; // the constant ring's write position after this packet's copies
};

struct StageRecordHeader {
    const Shader::Info* info;
    u64 program_base;
    u32 user_data_count;
    u32 flat_user_data_count;
    u32 ring_binding_count;
    u32 zero;
};

// A buffer resource whose contents were copied into the constant ring.
struct RingBinding {
    u32 buffer_index; // in the Info's buffer list
    u32 size;
    u64 ring_offset;
    u64 guest_address; // 0 for the flattened user data
};

// Parameters of one indirect draw or dispatch.
struct IndirectDraw {
    u64 address;        // argument buffer address plus offset
    u64 second_address; // 0 for dispatches
    u32 size;
    u32 count; // 1 for dispatches
};

static_assert(std::is_standard_layout_v<FunctionHeader> && std::is_standard_layout_v<DrawHeader>);
static_assert(offsetof(Header, size) == 0 && offsetof(Header, body_size) == 4 &&
              offsetof(Header, kind) == 8);
static_assert(offsetof(FunctionHeader, len) == 12 && offsetof(FunctionHeader, function) == 16 &&
              sizeof(FunctionHeader) == 24);
static_assert(offsetof(DrawHeader, pipeline) == 16 && offsetof(DrawHeader, prepared) == 24 &&
              offsetof(DrawHeader, index_offset) == 32 && offsetof(DrawHeader, indexed) == 36 &&
              offsetof(DrawHeader, reset) == 37 && offsetof(DrawHeader, block_count) == 38 &&
              offsetof(DrawHeader, stage_count) == 40 && offsetof(DrawHeader, verify) == 44 &&
              offsetof(DrawHeader, extents) == 48 && offsetof(DrawHeader, unused1) == 84 &&
              offsetof(DrawHeader, ring_position) == 88 && sizeof(DrawHeader) == 96);
static_assert(offsetof(StageRecordHeader, program_base) == 8 &&
              offsetof(StageRecordHeader, user_data_count) == 16 &&
              offsetof(StageRecordHeader, flat_user_data_count) == 20 &&
              offsetof(StageRecordHeader, ring_binding_count) == 24 &&
              sizeof(StageRecordHeader) == 32);
static_assert(offsetof(RingBinding, size) == 4 && offsetof(RingBinding, ring_offset) == 8 &&
              offsetof(RingBinding, guest_address) == 16 && sizeof(RingBinding) == 24);
static_assert(sizeof(IndirectDraw) == 24 && offsetof(IndirectDraw, size) == 16);

inline constexpr u32 MaxStages = 6;
inline constexpr u32 MaxRingBindings = 40;
inline constexpr u32 RegsPerBlock = 32;
inline constexpr u32 BlockBytes = RegsPerBlock * sizeof(u32);
inline constexpr u32 NumBlocks = AmdGpu::NumRegs / RegsPerBlock;
inline constexpr u32 RegisterFileBytes = AmdGpu::NumRegs * sizeof(u32);
inline constexpr u32 ComputeProgramBytes = sizeof(AmdGpu::ComputeProgram);
static_assert(BlockBytes == 128 && NumBlocks == 1664 && RegisterFileBytes == 0x34000 &&
              ComputeProgramBytes == 320);

constexpr u64 Align8(u64 value) {
    return (value + 7) & ~u64{7};
}

// Packet bytes for a body of `body` bytes after offset 8.
constexpr u64 PacketSizeForBody(u64 body) {
    return (body + 71) & ~u64{63};
}

// Body bytes of a function packet with a payload of `len` bytes.
constexpr u64 FunctionBodySize(u64 len) {
    return Align8(len) + 16;
}

// Bytes of one stage record.
constexpr u64 StageRecordSize(u32 user_data, u32 flat_user_data, u32 ring_bindings) {
    return Align8(sizeof(StageRecordHeader) + sizeof(RingBinding) * u64{ring_bindings} +
                  4 * (u64{user_data} + flat_user_data));
}

static_assert(PacketSizeForBody(FunctionBodySize(0)) == 64);
static_assert(PacketSizeForBody(FunctionBodySize(40)) == 64);
static_assert(PacketSizeForBody(FunctionBodySize(41)) == 128);
static_assert(PacketSizeForBody(88) == 128);

} // namespace DrawPacket
} // namespace Vulkan
