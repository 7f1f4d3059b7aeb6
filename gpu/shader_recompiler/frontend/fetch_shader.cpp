/*
 * Turns a guest fetch shader into a list of attribute loads and reads the vertex-buffer
 * descriptors those loads refer to. ParseFetchShader answers from the snapshot installed on the
 * thread if it belongs to the same Info, then from the thread's parse cache if the guest bytes
 * still match, and otherwise decodes guest memory and stores the result. VertexAttribute::GetSharp
 * also asks the snapshot first and otherwise reads the user data or a guest table. The snapshot
 * pointer, cache and decode counter are thread-local, so nothing here takes a lock. A snapshot has
 * to be captured before a scope installs it.
 */
#include "shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <tsl/robin_map.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/pointer_hash.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

// A fetch shader is a short straight run of loads; one that does not end
// within this many instructions is refused rather than followed on.
constexpr u32 MaxFetchShaderInstructions = 1024;
// The longest GCN instruction: a 64-bit encoding with a literal word.
constexpr u64 MaxInstructionBytes = 12;
// 1024 instructions of 12 bytes give 12288 bytes, the most that DecodeFetchShader asks to have
// mapped.
constexpr u64 MaxFetchShaderBytes = MaxFetchShaderInstructions * MaxInstructionBytes;
// One load record per ordinary SGPR.
constexpr u32 LoadRecordCount = 104;
// On reaching this size the whole cache is emptied; entries are not evicted one by one.
constexpr u32 ParseCacheCapacity = 4096;
// Keeps the low 48 bits of a table pointer, so the upper half of its second SGPR does not reach
// the address.
constexpr u64 TableAddressMask = (u64{1} << 48) - 1;
constexpr u32 DescriptorDwords = sizeof(AmdGpu::Buffer) / sizeof(u32);
// Bit of runtime_disabled_optimizations that bypasses the parse cache lookup.
constexpr u32 ParseCacheLookupBit = 1;

struct CachedParse {
    // Holds exactly data.code_size bytes, so a lookup compares the closing S_SETPC_B64 too.
    std::vector<u8> code; // the code bytes the data was parsed from
    FetchShaderData data;
};

// Keyed by the code's address. Flat: a hit costs no bucket division.
using ParseCache = tsl::robin_map<const u32*, CachedParse, Common::PointerHash>;

// Not owned; ScopedFetchShaderSnapshot sets and restores it.
thread_local const FetchShaderSnapshot* current_fetch_snapshot = nullptr;
// Created on the thread's first parse; gone with the thread.
thread_local std::unique_ptr<ParseCache> fetch_parse_cache;
// Raised before each decode, so refused fetch shaders count as well.
thread_local u64 fetch_decodes = 0;

// A snapshot taken for another Info is ignored, and the caller goes on to live guest memory.
const FetchShaderSnapshot* SnapshotFor(const Info& info) {
    const FetchShaderSnapshot* snapshot = current_fetch_snapshot;
    return snapshot != nullptr && snapshot->info == &info ? snapshot : nullptr;
}

// The 64-bit value of words `index` (low) and `index` + 1; empty when the
// words do not hold both.
std::optional<u64> UserDataPair(std::span<const u32> words, u32 index) {
    // With 16 words, index 14 is the last accepted: 15 would need word 16.
    if (index + 1 >= words.size()) {
        return std::nullopt;
    }
    return u64{words[index]} | u64{words[index + 1]} << 32;
}

// The whole range must be mapped; a partly mapped one is clamped to a smaller size and fails the
// comparison.
bool IsMapped(u64 address, u64 size) {
    return Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address, size) ==
           size;
}

// The mask is read anew on every parse, and the atomic load allows another thread to change it
// meanwhile. Setting the bit skips the lookup alone: parses are still stored.
bool IsCacheLookupDisabled() {
    const u64 mask = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    return ((mask >> ParseCacheLookupBit) & 1) != 0;
}

// Where a descriptor was loaded from. The array index is the SGPR it was loaded into, which is how
// a later buffer load finds it.
struct LoadRecord {
    u8 dword_offset;
    u8 base_sgpr;
};

// Decodes the fetch shader at `code`; empty (logged) when it is not one the
// parser accepts.
std::optional<FetchShaderData> DecodeFetchShader(const u32* code) {
    const u64 address = reinterpret_cast<u64>(code);
    const u64 mapped =
        Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address,
                                                                           MaxFetchShaderBytes);
    // Fewer than four mapped bytes would not hold even one instruction word.
    if (address % sizeof(u32) != 0 || mapped < sizeof(u32)) {
        LOG_ERROR(Render_Recompiler, "Fetch shader at {:#x} is not in mapped guest memory",
                  address);
        return std::nullopt;
    }
    // The window ends at the mapped bytes, rounded down to whole words, so decoding cannot run
    // into unmapped memory.
    GcnCodeSlice slice({code, mapped / sizeof(u32)});
    GcnDecodeContext decoder;
    FetchShaderData data;
    std::array<LoadRecord, LoadRecordCount> loads{};
    u8 attribute_count = 0;
    for (u32 count = 0; count < MaxFetchShaderInstructions && !slice.atEnd(); ++count) {
        const GcnInst inst = decoder.decodeInstruction(slice);
        // Added before the end test so that the size includes the closing S_SETPC_B64.
        data.code_size += inst.length;
        // The sole successful way out; leaving the loop in any other way refuses the shader.
        if (inst.opcode == Opcode::S_SETPC_B64) {
            return data;
        }
        if (inst.encoding == InstEncoding::SMRD && inst.control.smrd.count != 0) {
            const u32 sdst = inst.destinations[0].code;
            if (sdst >= LoadRecordCount) {
                LOG_ERROR(Render_Recompiler,
                          "Fetch shader at {:#x} loads a descriptor into s{}, past the table",
                          address, sdst);
                return std::nullopt;
            }
            // An X8 or X16 load brings several descriptors: one record per
            // four-SGPR group, each at its own dword offset.
            const u32 offset = inst.control.smrd.offset;
            // Loads of fewer than four dwords still get one record. An X8 load into s8 at dword
            // offset 16 records s8 with offset 16 and s12 with offset 20.
            const u32 dwords = std::max<u32>(inst.control.smrd.count, DescriptorDwords);
            for (u32 group = 0; group < dwords; group += DescriptorDwords) {
                // A group starting past s103, or whose offset does not fit the record's byte, is
                // left out.
                if (sdst + group < LoadRecordCount && offset + group <= 0xFF) {
                    // The base operand counts SGPR pairs, so code 2 means the table pointer is in
                    // s4 and s5.
                    loads[sdst + group] = {static_cast<u8>(offset + group),
                                           static_cast<u8>(inst.sources[0].code * 2)};
                }
            }
            continue;
        }
        if (inst.opcode == Opcode::V_ADD_I32) {
            const InstOperand& dst = inst.destinations[0];
            const InstOperand& src = inst.sources[0];
            const bool to_vertex = dst.code == 0;
            // v0 holds the vertex index and v3 the instance index; the SGPR added to each becomes
            // the matching base register. If a shader adds twice to one of them, the later SGPR
            // replaces the earlier.
            if ((dst.code != 0 && dst.code != 3) || src.field != OperandField::Sgpr) {
                LOG_ERROR(Render_Recompiler,
                          "Fetch shader at {:#x} adds to v{} from operand {}; only an SGPR "
                          "added to v0 or v3 is accepted",
                          address, dst.code, src.code);
                return std::nullopt;
            }
            (to_vertex ? data.vertex_base_sgpr : data.instance_base_sgpr) =
                static_cast<s8>(src.code);
            continue;
        }
        const bool is_untyped = inst.encoding == InstEncoding::MUBUF && inst.control.mubuf.op <= 7;
        const bool is_typed = inst.encoding == InstEncoding::MTBUF;
        // Other instructions add no attribute, but their bytes are already in code_size.
        if (!is_untyped && !is_typed) {
            continue;
        }
        // MUBUF and MTBUF share the fields read here.
        const auto& fields = inst.control.mubuf;
        // The field counts groups of four SGPRs: 2 means s8, the index under which the load was
        // recorded.
        const u32 srsrc = static_cast<u32>(fields.srsrc) * 4;
        if (srsrc >= LoadRecordCount) {
            LOG_ERROR(Render_Recompiler,
                      "Fetch shader at {:#x} reads a descriptor from s{}, past the table", address,
                      srsrc);
            return std::nullopt;
        }
        // A typed load carries its own formats. Zero in data_format tells GetSharp to keep those
        // of the descriptor.
        const bool typed_load = is_typed && inst.control.mtbuf.op <= 3;
        // Attributes are numbered in code order. The load record is copied here, so a later load
        // into the same SGPRs does not alter attributes already listed.
        data.attributes.push_back({
            .attribute_index = attribute_count++,
            .first_vgpr = static_cast<u8>(fields.vdata),
            .component_count =
                static_cast<u8>(is_typed ? inst.control.mtbuf.count : fields.count),
            .table_sgpr = loads[srsrc].base_sgpr,
            .table_dword = loads[srsrc].dword_offset,
            .index_vgpr = static_cast<u8>(fields.vaddr),
            .byte_offset = static_cast<u8>(fields.offset),
            .data_format = static_cast<u8>(typed_load ? inst.control.mtbuf.dfmt : 0),
            .number_format = static_cast<u8>(typed_load ? inst.control.mtbuf.nfmt : 0),
        });
    }
    // Reached when the instruction limit or the mapped window ends before an S_SETPC_B64.
    LOG_ERROR(Render_Recompiler,
              "Fetch shader at {:#x} does not end within {} instructions or mapped memory",
              address, MaxFetchShaderInstructions);
    return std::nullopt;
}

} // namespace

// Covers the calling thread alone; entries is 0 until its first parse creates the cache.
FetchParseCacheStats GetFetchParseCacheStats() {
    return {fetch_parse_cache ? fetch_parse_cache->size() : 0, fetch_decodes};
}

// Combines the two words without checking that the address is mapped; DecodeFetchShader does that
// before reading from it.
const u32* GetFetchShaderCode(const Info& info, u32 sgpr) {
    const std::optional<u64> address = UserDataPair(info.UserDataWords(), sgpr);
    if (!address) {
        LOG_ERROR(Render_Recompiler, "Fetch shader address in s{} lies past the user data", sgpr);
        return nullptr;
    }
    return reinterpret_cast<const u32*>(*address);
}

std::optional<FetchShaderData> ParseFetchShader(const Info& info) {
    // An empty parse in the snapshot is an answer too: the worker must not fall back to guest
    // memory that may have changed.
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info)) {
        return snapshot->data;
    }
    if (!info.uses_fetch_shader) {
        return std::nullopt;
    }
    const u32* code = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    if (code == nullptr) {
        return std::nullopt;
    }
    if (!fetch_parse_cache) {
        fetch_parse_cache = std::make_unique<ParseCache>();
    }
    ParseCache& cache = *fetch_parse_cache;
    const u64 address = reinterpret_cast<u64>(code);
    if (!IsCacheLookupDisabled()) {
        // The byte comparison catches a game that reuses the address for other code.
        const auto found = cache.find(code);
        // The mapping test has to come before memcmp, which would otherwise read guest memory that
        // may have been unmapped since the parse was stored.
        if (found != cache.end() && IsMapped(address, found->second.code.size()) &&
            std::memcmp(code, found->second.code.data(), found->second.code.size()) == 0) {
            return found->second.data;
        }
    }
    ++fetch_decodes;
    std::optional<FetchShaderData> data = DecodeFetchShader(code);
    // Refused shaders are not cached, so each later parse decodes and logs them again.
    if (!data) {
        return std::nullopt;
    }
    // Callers receive copies of the data, so clearing leaves no dangling references.
    if (cache.size() >= ParseCacheCapacity) {
        cache.clear();
    }
    const auto* bytes = reinterpret_cast<const u8*>(code);
    // Assigning replaces the stale entry when an address has been reused for other code.
    cache.insert_or_assign(code, CachedParse{{bytes, bytes + data->code_size}, *data});
    return data;
}

AmdGpu::Buffer VertexAttribute::GetSharp(const Info& info) const {
    // If the snapshot's parse was empty, the lookup is skipped and the descriptor is read live
    // below.
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info); snapshot && snapshot->data) {
        const auto& attributes = snapshot->data->attributes;
        // The first six one-byte members identify the load; the byte offset and formats are left
        // out of the comparison. Comparing raw bytes works because the struct has no padding.
        constexpr std::size_t KeyBytes = 6; // up to and including index_vgpr
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (std::memcmp(&attributes[i], this, KeyBytes) == 0) {
                // Capture stored the result of GetSharp, so the byte offset and typed formats are
                // already applied and must not be applied again.
                return snapshot->sharps[i];
            }
        }
        UNREACHABLE_MSG("Fetch attribute missing from compiler snapshot");
    }
    AmdGpu::Buffer sharp{};
    const std::span<const u32> words = info.UserDataWords();
    if (table_sgpr == UserDataTableSgpr) {
        // With 16 user-data words, a descriptor may start at word 12 at the latest.
        if (table_dword + DescriptorDwords > words.size()) {
            LOG_ERROR(Render_Recompiler, "Vertex buffer descriptor at user data {} is past the {} "
                      "words", table_dword, words.size());
            return sharp;
        }
        std::memcpy(&sharp, words.data() + table_dword, sizeof(sharp));
    } else {
        const std::optional<u64> table = UserDataPair(words, table_sgpr);
        if (!table) {
            LOG_ERROR(Render_Recompiler, "Vertex buffer table in s{} lies past the user data",
                      table_sgpr);
            return sharp;
        }
        // The table offset is in dwords: 8 moves the address by 32 bytes.
        const u64 address = (*table & TableAddressMask) + u64{table_dword} * sizeof(u32);
        if (address % sizeof(u32) != 0 || !IsMapped(address, sizeof(sharp))) {
            LOG_ERROR(Render_Recompiler,
                      "Vertex buffer descriptor at {:#x} is not in mapped guest memory", address);
            return sharp;
        }
        std::memcpy(&sharp, reinterpret_cast<const void*>(address), sizeof(sharp));
    }
    // The 40-bit field drops a carry out of bit 39.
    sharp.base_address = sharp.base_address + byte_offset;
    // The masks keep the four bits of a data format and the three of a number format.
    if (data_format != 0) {
        sharp.data_format = data_format & 15;
        sharp.num_format = number_format & 7;
    }
    return sharp;
}

// Reads guest memory through the normal parse and descriptor paths, so it must run while that
// memory still holds the state being recorded.
void FetchShaderSnapshot::Capture(const Info& captured) {
    info = &captured;
    data = ParseFetchShader(captured);
    sharps.clear();
    if (data) {
        sharps.reserve(data->attributes.size());
        for (const VertexAttribute& attribute : data->attributes) {
            // Pushed in attribute order, because GetSharp uses an attribute's index to pick its
            // descriptor.
            sharps.push_back(attribute.GetSharp(captured));
        }
    }
}

ScopedFetchShaderSnapshot::ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot)
    : previous(current_fetch_snapshot) {
    current_fetch_snapshot = &snapshot;
}

ScopedFetchShaderSnapshot::~ScopedFetchShaderSnapshot() {
    // Restoring the previous pointer is what lets guards nest; they must end in reverse order, on
    // the thread that created them.
    current_fetch_snapshot = previous;
}

} // namespace Shader::Gcn
