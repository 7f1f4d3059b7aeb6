// What a translated shader needs and uses. Created by the pipeline cache for
// a shader, completed by the translator and the passes, read by the backend
// and the binding code. The part in InfoStored is written and read by the
// pipeline store as one raw copy, so it holds no pointers to owned memory and
// no objects with behaviour; the rest of Info is not stored.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/runtime_info.h"

namespace AmdGpu {
struct Buffer;
struct Image;
struct Sampler;
} // namespace AmdGpu

namespace Shader {

struct Info;

// A list of fixed capacity. A full list refuses new entries instead of
// growing, so a shader with too many resources fails its own translation.
template <typename T, std::size_t Capacity>
struct ResourceList {
    std::array<T, Capacity> items{};
    u32 count{};

    // False, and nothing stored, when the list is full.
    [[nodiscard]] bool push_back(const T& item) {
        if (count == Capacity) {
            return false;
        }
        items[count++] = item;
        return true;
    }
    std::size_t size() const {
        return count;
    }
    T& operator[](std::size_t index) {
        return items[index];
    }
    const T& operator[](std::size_t index) const {
        return items[index];
    }
    T* begin() {
        return items.data();
    }
    T* end() {
        return items.data() + count;
    }
    const T* begin() const {
        return items.data();
    }
    const T* end() const {
        return items.data() + count;
    }
};

enum class BufferKind : u8 {
    Guest = 0,
    Flatbuf = 1,        // "srt_flatbuf"
    BdaPagetable = 2,   // "bda_pagetable"
    FaultBuffer = 3,    // "fault_buffer"
    GdsBuffer = 4,      // "gds_buffer"
    SharedMemory = 5,   // "ssbo_shmem"
    ClipPlanes = 6,     // "clip_planes"
};

// Where a descriptor word comes from: unresolved locations are 0xFFFF.
inline constexpr u16 NoSharpLocation = 0xFFFF;

// Guest code that rewrites descriptor bits at run time, recognised by resource
// discovery. The values are stored in the resource entries and read at bind
// time, so they are fixed.
enum class SharpPattern : u8 {
    None = 0,
    StridePatch = 1,                 // an immediate ORed into V# dword 1
    InlineCbuf = 2,                  // V# base = program counter + offset
    CubeTo2DArray = 3,               // T# type forced to 2D array, depth replaced
    DisableAnisoLod0 = 4,            // S# anisotropy cleared when the T# has one mip
    ForceClampToWrap = 5,            // S# clamp modes cleared
    ForceClampToLastTexel = 6,       // S# clamp modes set to 0x12
    ClearAnisoRatioAndThreshold = 7, // S# anisotropy ratio and threshold cleared
};

// How an image's mip-level operand is bound on hosts that cannot store with a
// level of detail.
enum class MipMode : u16 {
    None = 0,
    Dynamic = 1,   // every level bound, as an array of images
    Immediate = 2, // the image bound at `mip_level`
};

struct BufferResource {
    std::array<u32, 4> sharp_dwords{};    // the immediate words
    std::array<u16, 4> sharp_locations{}; // user-data locations of the other words
    u8 sharp_location_mask{};             // bit i: word i comes from its location
    IR::Type type_mask{};                 // access widths used
    BufferKind kind{};
    bool written{};   // a store or atomic reaches it
    bool formatted{}; // accessed with format conversion
    SharpPattern sharp_pattern{};
    u32 stride_bits{}; // StridePatch: the bits ORed into dword 1

    // The descriptor as the shader reads it: words from the user data or the
    // entry, the pattern applied; the null buffer (dword 0 = 1) when a word
    // cannot be read or the type field is not a buffer's.
    AmdGpu::Buffer GetSharp(const Info& info) const;
};

struct ImageResource {
    std::array<u32, 8> sharp_dwords{};
    std::array<u16, 8> sharp_locations{};
    u8 sharp_location_mask{};
    u8 type{};
    bool is_depth{};
    bool is_array{};
    bool is_written{};
    bool is_atomic{};
    bool is_r128{};    // a four-dword descriptor
    u8 access_flag{};  // for the binding side
    u8 mip_level{};    // with MipMode::Immediate
    MipMode mip_mode{};
    SharpPattern sharp_pattern{};

    // The descriptor as the shader reads it (four words are widened to
    // eight); a default 2D image when it cannot be read, is not an image, or
    // has no depth format for a depth entry.
    AmdGpu::Image GetSharp(const Info& info) const;
};

struct SamplerResource {
    std::array<u32, 4> sharp_dwords{}; // inline sampler words when no location
    std::array<u16, 4> sharp_locations{};
    u8 sharp_location_mask{};
    u8 flags{};
    SharpPattern sampler_pattern{};
    u16 lod_source_location{NoSharpLocation}; // DisableAnisoLod0: the T# word tested
    bool is_depth{};

    // The descriptor as the shader reads it, the pattern applied to dword 0;
    // all zero when a word cannot be read.
    AmdGpu::Sampler GetSharp(const Info& info) const;
};

inline constexpr std::size_t MaxBuffers = 40;
inline constexpr std::size_t MaxImages = 64;
inline constexpr std::size_t MaxSamplers = 16;
inline constexpr std::size_t MaxFmasks = 8;

struct InfoStored {
    ResourceList<BufferResource, MaxBuffers> buffers{};
    ResourceList<ImageResource, MaxImages> images{};
    ResourceList<SamplerResource, MaxSamplers> samplers{};
    ResourceList<u16, MaxFmasks> fmasks{};
    // User-data registers read; register r goes to push-constant slot
    // (the bindings' user-data counter + set bits below r).
    u32 user_data_mask{};
    u64 pgm_hash{}; // printed as "{:#018x}" in file names
    HwStage hw_stage{};
    SwStage sw_stage{};
    // Guest memory is read directly through device addresses.
    bool uses_dma{};
};
static_assert(std::is_trivially_copyable_v<InfoStored>);

// A shader-resource-table walker: given the user-data words and the flat
// buffer (whose first words hold a copy of them), follows the shader's
// pointer tree through guest memory and stores every flattened word.
using SrtWalker = void (*)(const u32* user_data, u32* flat_user_data);

// The shader-resource-table walker: generated code that flattens extended
// user data into the flat buffer.
struct PersistentSrtInfo {
    // The stored form: u64 walker address, u64 walker_size, u32 flat_size_dw,
    // u32 reserved, then walker_size bytes of code; little-endian.
    static constexpr std::size_t StoredBytes = 24;
    enum class Stored : u8 {
        Usable,   // read, its walker installed
        Unusable, // whole but refused: compile the shader again
        Corrupt,  // runs past the end of the archive
    };

    // Appends the stored form with the walker's code.
    void Serialize(std::vector<u8>& out) const;
    // Reads one stored record from the front of `bytes`. Usable: the record
    // is taken, its code installed with the process's walkers after checking
    // that it is walker code touching only flat-buffer words below
    // flat_size_dw. Usable and Unusable set `consumed` to the record's length;
    // only Usable changes this record.
    Stored Deserialize(std::span<const u8> bytes, std::size_t& consumed);

    void* walker{}; // an SrtWalker; null: the shader has no walker
    u64 walker_size{};     // bytes of code
    u32 flat_size_dw{16}; // words of the flat buffer
    u32 reserved{};       // kept with the stored form, never interpreted
};

// A walker: called with the stage's user-data words and the flat buffer,
// whose first 16 words must already hold those user-data words.
using SrtWalker = void (*)(const u32* user_data, u32* flat_buffer);

// The user-data words captured for one Info on the recording thread, read
// instead of the Info's own on the compile thread that installs them.
struct UserDataSnapshot {
    const struct Info* key{};
    const u32* user_data{};
    u32 user_data_count{};
    const u32* flat_user_data{};
    u32 flat_user_data_count{};
    u64 program_base{};
};

inline constexpr std::size_t MaxUserDataSnapshots = 6;

// How a fragment input parameter is interpolated and sampled; both bytes of
// ParamQualifiers take these values.
enum class Qualifier : u8 {
    None = 0,
    Smooth = 1,
    NoPerspective = 2,
    PerVertex = 3,
    Flat = 4,
    Centroid = 5,
    Sample = 6,
};

struct ParamQualifiers {
    Qualifier interpolation{};
    Qualifier sampling{};
};

// The hull stage's tessellation constants: nine words the guest driver
// writes for a tessellated draw.
struct TessConstantBlock {
    std::array<u32, 9> words{};
};

// A tessellation-constant pointer slot meaning "the V# is in the user data".
inline constexpr u32 NoTessConstPointer = 104;

inline constexpr std::size_t MaxParams = 32;
inline constexpr std::size_t MaxUserData = 16;

// What one stage of a draw or dispatch is translated from.
struct ShaderParams {
    const u32* user_data{};     // the stage's MaxUserData user-data registers
    std::span<const u32> code;  // the guest code, its length from the trailer
    u64 hash{};                 // the program hash of the trailer
};

// Per-attribute component masks cover every attribute value that has a name.
inline constexpr std::size_t NumAttributeMasks = 101;

struct Info : InfoStored {
    Info() = default;
    // A fresh description of one stage: its stages, hash, code address and
    // user data set, a flat buffer of the user data's size, no resources.
    Info(HwStage hw_stage, SwStage sw_stage, const ShaderParams& params);

    std::vector<u32> flat_user_data;
    PersistentSrtInfo srt_info{};
    std::array<u8, NumAttributeMasks> attribute_loads{};  // 4-bit component masks
    std::array<u8, NumAttributeMasks> attribute_stores{}; // 4-bit component masks
    u32 patch_mask{}; // generic patch constants used
    bool writes_outer_tess_factors{};
    bool writes_inner_tess_factors{};
    // Bit 0 and 1: the backend's immediate and dynamic direct constant reads.
    u32 readconst_types{};
    bool has_flat_buffer{};
    bool uses_xor32{};
    bool uses_shader_clock{};
    bool uses_buffer_atomic_float_min_max{};
    bool uses_image_atomic_float_min_max{};
    bool uses_buffer_int64_atomics{};
    bool uses_shared_int64_atomics{};
    // Usage collected from the opcodes present; the backend turns it into
    // capabilities.
    bool has_image_writes{};
    bool has_image_gather{};
    bool has_image_query{};
    bool has_discard{};
    bool uses_group_basic{};
    bool uses_group_quad{};
    bool uses_group_ballot{};
    bool uses_group_shuffle{};
    u32 shared_types{}; // IR type mask of shared-memory accesses
    bool uses_fp16{};
    bool uses_fp64{};
    bool uses_pack_10_11_11{};
    bool uses_unpack_10_11_11{};
    // Set by the translator on an opcode it cannot translate.
    bool translation_failed{};
    // The stage's user-data words (its initial SGPRs), at most MaxUserData;
    // the pipeline cache points them at a private copy before a worker
    // thread builds the shader.
    std::span<const u32> user_data;
    // The guest address of the shader code.
    u64 pgm_base{};
    // The vertex shader calls a fetch shader whose guest address lies in
    // user-data SGPRs fetch_shader_sgpr and fetch_shader_sgpr + 1.
    bool uses_fetch_shader{};
    u32 fetch_shader_sgpr{};
    std::array<ParamQualifiers, MaxParams> param_qualifiers{};
    u8 render_target_mask{}; // bit t: the shader exports to render target t
    u32 extra_shared_memory_size{}; // bytes behind the guest's shared memory
    // Where a hull stage's tessellation-constant V# lies: at this dword offset
    // of the user data, or of the memory that the 64-bit pointer in user-data
    // word tess_consts_ptr_base points to. -1: the shader reads none.
    s32 tess_consts_dword_offset{-1};
    u32 tess_consts_ptr_base{NoTessConstPointer};
    // Geometry shaders: where the copy shader exports each ring value.
    CopyShaderLayout copy_shader_layout;

    // The compile thread's installed snapshots; at most the first
    // num_ud_snapshots entries are valid.
    static inline thread_local std::array<UserDataSnapshot, MaxUserDataSnapshots> ud_snapshots{};
    static inline thread_local u32 num_ud_snapshots = 0;

    // The user-data words, the flat user-data words (which begin with a copy
    // of the user data) and the program base the shader is compiled against:
    // the installed snapshot keyed to this Info, else its own.
    std::span<const u32> UserDataWords() const;
    std::span<const u32> FlatUserDataWords() const;
    u64 ProgramBase() const;
    // The word at a descriptor location; empty past the words there are.
    std::optional<u32> ReadUserDataWord(u16 location) const;
    // Sizes the flat buffer to srt_info.flat_size_dw words (new words zero),
    // copies the user data to its front and runs the walker, when there is
    // one, which reads guest memory. More than MaxUserData user-data words
    // is a broken invariant.
    void RefreshFlatBuf();
    // The first two steps of RefreshFlatBuf, without guest reads.
    void PrepareFlatBuf();
    // The last step: the walker, when there is one, over the user data into
    // the prepared flat buffer. Allocates nothing.
    void RunWalker();
    // Copies the hull stage's tessellation constants out of guest memory.
    // False, with an error line, when the stage has no constants location or
    // a descriptor or the block lies outside the user data or mapped memory.
    bool ReadTessConstantBuffer(TessConstantBlock& block) const;
};

} // namespace Shader
