// The stored form of a parsed fetch shader, kept with cached pipelines.
#include <cstring>

#include "shader_recompiler/frontend/fetch_shader.h"

namespace Shader::Gcn {

namespace {

// Nine, fixed by the static_assert beside the struct; changing the struct changes the stored
// format.
constexpr std::size_t AttributeBytes = sizeof(VertexAttribute);

// Shifting the value makes the byte order independent of the host: 0x01020304 is stored as 04 03
// 02 01.
template <typename T>
void AppendLittleEndian(std::vector<u8>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<u8>(static_cast<u64>(value) >> (8 * i)));
    }
}

// The caller must have checked that sizeof(T) bytes are present.
template <typename T>
T ReadLittleEndian(const u8* bytes) {
    u64 value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= u64{bytes[i]} << (8 * i);
    }
    return static_cast<T>(value);
}

} // namespace

// Appends to whatever `out` already holds, so several records can follow one another.
void SerializeFetchShaderData(const FetchShaderData& data, std::vector<u8>& out) {
    out.reserve(out.size() + FetchShaderHeaderBytes + data.attributes.size() * AttributeBytes);
    AppendLittleEndian<u32>(out, data.code_size);
    // The value -1, for no register, is stored as 0xFF and becomes -1 again when cast back to s8.
    AppendLittleEndian<u8>(out, static_cast<u8>(data.vertex_base_sgpr));
    AppendLittleEndian<u8>(out, static_cast<u8>(data.instance_base_sgpr));
    AppendLittleEndian<u64>(out, data.attributes.size());
    const auto* attributes = reinterpret_cast<const u8*>(data.attributes.data());
    out.insert(out.end(), attributes, attributes + data.attributes.size() * AttributeBytes);
}

// Both failure returns leave `consumed` untouched.
std::optional<FetchShaderData> DeserializeFetchShaderData(std::span<const u8> bytes,
                                                          std::size_t& consumed) {
    if (bytes.size() < FetchShaderHeaderBytes) {
        return std::nullopt;
    }
    // The count starts after four bytes of code size and two base registers.
    const u64 count = ReadLittleEndian<u64>(bytes.data() + 6);
    // Checked before anything is reserved: the count comes from a file.
    if (count > (bytes.size() - FetchShaderHeaderBytes) / AttributeBytes) {
        // Dividing the remaining bytes, rather than multiplying the count, cannot overflow. A
        // 32-byte input leaves 18 after the header and so allows at most two attributes.
        return std::nullopt;
    }
    FetchShaderData data;
    data.code_size = ReadLittleEndian<u32>(bytes.data());
    data.vertex_base_sgpr = static_cast<s8>(bytes[4]);
    data.instance_base_sgpr = static_cast<s8>(bytes[5]);
    data.attributes.resize(count);
    std::memcpy(data.attributes.data(), bytes.data() + FetchShaderHeaderBytes,
                count * AttributeBytes);
    consumed = FetchShaderHeaderBytes + count * AttributeBytes;
    return data;
}

} // namespace Shader::Gcn
