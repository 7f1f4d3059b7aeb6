// The parsed fetch shader of a vertex shader: one record per attribute load
// and the SGPRs it adds to the vertex and instance indices. The translator's
// vertex prologue reads the two base registers; the fetch inlining, the
// pipeline cache and the backend read the attributes and their descriptors.
//
// Parses are cached per thread by the fetch shader's address. Pipelines build
// on worker threads after guest memory may have changed, so a recording
// thread captures a FetchShaderSnapshot and the worker installs it with a
// ScopedFetchShaderSnapshot: while installed, every parse and descriptor read
// for the captured Info answers from the snapshot.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
struct Info;
}

namespace Shader::Gcn {

// One attribute load; stored with cached pipelines as exactly these nine
// bytes, in this order.
struct VertexAttribute {
    u8 attribute_index; // read as input attribute Param0 + attribute_index
    u8 first_vgpr;
    u8 component_count;
    u8 table_sgpr; // 104: the descriptor lies in the user-data words
    u8 table_dword;
    u8 index_vgpr;
    u8 byte_offset;
    u8 data_format;   // typed loads only, else 0
    u8 number_format; // typed loads only, else 0

    // The attribute's vertex-buffer descriptor, with the byte offset added to
    // its base and a typed load's formats in place of its own. A descriptor
    // outside the user data or mapped guest memory reads as zero (logged).
    AmdGpu::Buffer GetSharp(const Info& info) const;

    bool operator==(const VertexAttribute&) const = default;
};
static_assert(sizeof(VertexAttribute) == 9 && std::is_trivially_copyable_v<VertexAttribute>);

// The table-slot value of an attribute whose descriptor lies in the user data.
inline constexpr u8 UserDataTableSgpr = 104;

// Room for the attributes of common fetch shaders inside FetchShaderData:
// a parse served from the cache copies them without allocating.
inline constexpr std::size_t InlineFetchAttributes = 16;

struct FetchShaderData {
    u32 code_size = 0; // bytes, the closing S_SETPC_B64 included
    boost::container::small_vector<VertexAttribute, InlineFetchAttributes> attributes;
    s8 vertex_base_sgpr = -1;   // added to V0; -1 for none
    s8 instance_base_sgpr = -1; // added to V3; -1 for none

    bool operator==(const FetchShaderData&) const = default;
};

// The fetch shader of `info`, empty when it calls none. A fetch shader the
// parser does not accept (see fetch_shader.cpp) is also empty, with an error
// line; an undecodable instruction throws TranslationError.
std::optional<FetchShaderData> ParseFetchShader(const Info& info);

// The calling thread's parse cache, for diagnostics: entries held and
// fetch shaders decoded (cache misses) so far.
struct FetchParseCacheStats {
    u64 entries;
    u64 decodes;
};
FetchParseCacheStats GetFetchParseCacheStats();

// The guest address held in user-data SGPRs `sgpr` and `sgpr` + 1; null
// (logged) when the user data does not hold both.
const u32* GetFetchShaderCode(const Info& info, u32 sgpr);

// The parse and every attribute's descriptor of one Info, taken on the
// recording thread and read afterwards by the one worker that installs it.
struct FetchShaderSnapshot {
    const Info* info{}; // compared by identity only
    std::optional<FetchShaderData> data;
    std::vector<AmdGpu::Buffer> sharps; // one per attribute of `data`

    void Capture(const Info& info);
};

// Installs a snapshot on the calling thread for the guard's lifetime; guards
// nest. The snapshot must outlive the guard.
class ScopedFetchShaderSnapshot {
public:
    explicit ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot);
    ~ScopedFetchShaderSnapshot();

    ScopedFetchShaderSnapshot(const ScopedFetchShaderSnapshot&) = delete;
    ScopedFetchShaderSnapshot& operator=(const ScopedFetchShaderSnapshot&) = delete;

private:
    const FetchShaderSnapshot* previous;
};

// The stored form: u32 code_size, u8 vertex_base_sgpr, u8 instance_base_sgpr,
// u64 attribute count, then nine bytes per attribute; little-endian, unpadded.
inline constexpr std::size_t FetchShaderHeaderBytes = 14;
void SerializeFetchShaderData(const FetchShaderData& data, std::vector<u8>& out);
// Reads one stored record from the front of `bytes` and sets `consumed` to
// its length; empty when the bytes are too few for the count they declare.
std::optional<FetchShaderData> DeserializeFetchShaderData(std::span<const u8> bytes,
                                                          std::size_t& consumed);

} // namespace Shader::Gcn
