#include "shader_recompiler/info.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

namespace {

constexpr u64 BufferAddressMask = (u64{1} << 40) - 1;
// Buffer dword 3 bits 30 and 31: anything but a buffer.
constexpr u32 BufferTypeBits = 0xC0000000;
constexpr u32 BufferBaseHighMask = 0xFF;

constexpr u32 ImageDwords = 8;
constexpr u32 ImageR128Dwords = 4;
constexpr u32 ImageTypeShift = 28;
constexpr u32 ImageTypeMask = 0xFu << ImageTypeShift;
constexpr u32 ImageColor2DArray = 0xD;
constexpr u32 ImageFirstValidType = 8;
constexpr u32 ImageDepthFieldMask = 0x1FFF;
constexpr u32 ImagePitchShift = 13;
constexpr u32 ImageWidthMask = 0x3FFF;
constexpr u32 CubeFaces = 6;
// The defaults a shader reads for an image it cannot have: a 2D image of
// 8_8_8_8 Unorm, or 32-bit Float for depth, selects x, y, z, w.
constexpr u32 NullImageColorFormats = 160u << 16;
constexpr u32 NullImageDepthFormats = 7232u << 16;
constexpr u32 NullImageDword3 = 0x90d00facu;

constexpr u32 SamplerDwords = 4;
constexpr u32 SamplerClampBits = 0x1FF;
constexpr u32 SamplerAnisoRatioBits = 0x7u << 9;
constexpr u32 SamplerAnisoThresholdBits = 0x7u << 16;
constexpr u32 SamplerClampToLastTexel = 0x12;
// The T# dword 3 mip fields whose zero means "one mip level".
constexpr u32 ImageMipFieldBits = 0xFFu << 12;

const UserDataSnapshot* SnapshotFor(const Info& info) {
    const u32 count = std::min<u32>(Info::num_ud_snapshots, MaxUserDataSnapshots);
    for (u32 i = 0; i < count; ++i) {
        if (Info::ud_snapshots[i].key == &info) {
            return &Info::ud_snapshots[i];
        }
    }
    return nullptr;
}

template <typename T, std::size_t N>
T FromDwords(const std::array<u32, N>& dwords) {
    static_assert(sizeof(T) == N * sizeof(u32));
    return std::bit_cast<T>(dwords);
}

AmdGpu::Buffer NullBuffer() {
    return FromDwords<AmdGpu::Buffer>(std::array<u32, 4>{1, 0, 0, 0});
}

AmdGpu::Image NullImage(bool is_depth) {
    return FromDwords<AmdGpu::Image>(std::array<u32, ImageDwords>{
        0, is_depth ? NullImageDepthFormats : NullImageColorFormats, 0, NullImageDword3});
}

struct UserDataViews {
    std::span<const u32> flat;
    std::span<const u32> user;
};

// The flat user data and the user data of `info`, from its snapshot when the
// thread installed one.
UserDataViews ViewsOf(const Info& info) {
    if (const UserDataSnapshot* snapshot = SnapshotFor(info)) {
        return {{snapshot->flat_user_data, snapshot->flat_user_data_count},
                {snapshot->user_data, snapshot->user_data_count}};
    }
    return {info.flat_user_data, info.user_data};
}

// The word at `location`: in the flat user data, else the user data; null
// past both.
const u32* WordAt(std::span<const u32> flat, std::span<const u32> words, u16 location) {
    if (location < flat.size()) {
        return &flat[location];
    }
    if (location < words.size()) {
        return &words[location];
    }
    return nullptr;
}

// Whether the N words of a descriptor are one run of the flat user data.
template <std::size_t N>
bool IsFlatRun(std::span<const u32> flat, const std::array<u16, N>& sharp_locations, u8 mask) {
    const u32 first = sharp_locations[0];
    if (mask != (1u << N) - 1 || first + N > std::min<std::size_t>(flat.size(), NoSharpLocation)) {
        return false;
    }
    for (u32 i = 1; i < N; ++i) {
        if (sharp_locations[i] != first + i) {
            return false;
        }
    }
    return true;
}

// The first `count` descriptor words of an entry into `dwords`: each from its
// user-data location when its mask bit is set, else the entry's own word.
// False when a location is unresolved or lies past the user data. Written in
// place, as specialization look-ups read many descriptors.
template <std::size_t N>
bool ReadSharpWords(const Info& info, const std::array<u32, N>& sharp_dwords,
                    const std::array<u16, N>& sharp_locations, u8 mask, u32 count,
                    std::array<u32, N>& dwords) {
    // Looked up once per descriptor: a lookup searches the thread's snapshots.
    const auto [flat, user] = ViewsOf(info);
    // The usual whole descriptor in one copy: the caller's wide reads of the
    // words then forward from wide stores instead of stalling on narrow ones.
    if (count == N && IsFlatRun(flat, sharp_locations, mask)) {
        std::memcpy(dwords.data(), &flat[sharp_locations[0]], sizeof(dwords));
        return true;
    }
    for (u32 i = 0; i < count; ++i) {
        const u16 location = sharp_locations[i];
        if (location == NoSharpLocation) {
            return false;
        }
        if ((mask >> i & 1) == 0) {
            dwords[i] = sharp_dwords[i];
            continue;
        }
        const u32* word = WordAt(flat, user, location);
        if (word == nullptr) {
            return false;
        }
        dwords[i] = *word;
    }
    return true;
}

} // namespace

Info::Info(HwStage hw_stage_, SwStage sw_stage_, const ShaderParams& params)
    : user_data{params.user_data, MaxUserData},
      pgm_base{reinterpret_cast<u64>(params.code.data())} {
    pgm_hash = params.hash;
    hw_stage = hw_stage_;
    sw_stage = sw_stage_;
    flat_user_data.resize(srt_info.flat_size_dw);
}

void Info::PrepareFlatBuf() {
    ASSERT_MSG(user_data.size() <= MaxUserData, "{} user-data words", user_data.size());
    flat_user_data.resize(std::max<std::size_t>(srt_info.flat_size_dw, user_data.size()));
    std::copy(user_data.begin(), user_data.end(), flat_user_data.begin());
}

void Info::RefreshFlatBuf() {
    PrepareFlatBuf();
    RunWalker();
}

void Info::RunWalker() {
    if (srt_info.walker == nullptr) {
        return;
    }
    // A root pointer is read as two words: one in the last user-data word
    // reads 0 for its high half rather than past the stage's words.
    std::array<u32, MaxUserData + 1> words{};
    std::ranges::copy(user_data, words.begin());
    reinterpret_cast<SrtWalker>(srt_info.walker)(words.data(), flat_user_data.data());
}

std::span<const u32> Info::UserDataWords() const {
    if (const UserDataSnapshot* snapshot = SnapshotFor(*this)) {
        return {snapshot->user_data, snapshot->user_data_count};
    }
    return user_data;
}

std::span<const u32> Info::FlatUserDataWords() const {
    if (const UserDataSnapshot* snapshot = SnapshotFor(*this)) {
        return {snapshot->flat_user_data, snapshot->flat_user_data_count};
    }
    return flat_user_data;
}

u64 Info::ProgramBase() const {
    if (const UserDataSnapshot* snapshot = SnapshotFor(*this)) {
        return snapshot->program_base;
    }
    return pgm_base;
}

std::optional<u32> Info::ReadUserDataWord(u16 location) const {
    const auto [flat, user] = ViewsOf(*this);
    if (const u32* word = WordAt(flat, user, location)) {
        return *word;
    }
    return std::nullopt;
}

AmdGpu::Buffer BufferResource::GetSharp(const Info& info) const {
    std::array<u32, 4> words{};
    if (!ReadSharpWords(info, sharp_dwords, sharp_locations, sharp_location_mask, 4, words)) {
        return NullBuffer();
    }
    switch (sharp_pattern) {
    case SharpPattern::StridePatch:
        words[1] |= stride_bits;
        break;
    case SharpPattern::InlineCbuf: {
        const u64 field = words[0] | u64{words[1] & BufferBaseHighMask} << 32;
        const u64 base = (info.ProgramBase() + field) & BufferAddressMask;
        words[0] = static_cast<u32>(base);
        words[1] = (words[1] & ~BufferBaseHighMask) | static_cast<u32>(base >> 32);
        break;
    }
    default:
        break;
    }
    if ((words[3] & BufferTypeBits) != 0) {
        return NullBuffer();
    }
    return FromDwords<AmdGpu::Buffer>(words);
}

AmdGpu::Image ImageResource::GetSharp(const Info& info) const {
    const u32 count = is_r128 ? ImageR128Dwords : ImageDwords;
    std::array<u32, ImageDwords> words{};
    if (!ReadSharpWords(info, sharp_dwords, sharp_locations, sharp_location_mask, count, words)) {
        return NullImage(is_depth);
    }
    if (is_r128) {
        // Depth 0, pitch = the width field.
        words[4] = (words[2] & ImageWidthMask) << ImagePitchShift;
    }
    if (sharp_pattern == SharpPattern::CubeTo2DArray) {
        words[3] = (words[3] & ~ImageTypeMask) | ImageColor2DArray << ImageTypeShift;
        const u32 depth = words[4] & ImageDepthFieldMask;
        words[4] = (words[4] & ~ImageDepthFieldMask) |
                   ((depth * CubeFaces + CubeFaces - 1) & ImageDepthFieldMask);
    }
    const auto image = FromDwords<AmdGpu::Image>(words);
    if ((words[3] >> ImageTypeShift) < ImageFirstValidType) {
        return NullImage(is_depth);
    }
    if (is_depth && image.GetDataFormat() != AmdGpu::DataFormat::Format16 &&
        image.GetDataFormat() != AmdGpu::DataFormat::Format32) {
        return NullImage(is_depth);
    }
    return image;
}

AmdGpu::Sampler SamplerResource::GetSharp(const Info& info) const {
    std::array<u32, SamplerDwords> words{};
    if (!ReadSharpWords(info, sharp_dwords, sharp_locations, sharp_location_mask, SamplerDwords,
                        words)) {
        words = {};
    }
    switch (sampler_pattern) {
    case SharpPattern::DisableAnisoLod0: {
        const std::optional<u32> lod_word = lod_source_location == NoSharpLocation
                                                ? std::nullopt
                                                : info.ReadUserDataWord(lod_source_location);
        if (lod_word && (*lod_word & ImageMipFieldBits) == 0) {
            words[0] &= ~SamplerAnisoRatioBits;
        }
        break;
    }
    case SharpPattern::ForceClampToWrap:
        words[0] &= ~SamplerClampBits;
        break;
    case SharpPattern::ForceClampToLastTexel:
        words[0] = (words[0] & ~SamplerClampBits) + SamplerClampToLastTexel;
        break;
    case SharpPattern::ClearAnisoRatioAndThreshold:
        words[0] &= ~(SamplerAnisoRatioBits | SamplerAnisoThresholdBits);
        break;
    default:
        break;
    }
    return FromDwords<AmdGpu::Sampler>(words);
}

} // namespace Shader
