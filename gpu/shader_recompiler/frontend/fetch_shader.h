// The parsed fetch shader of a vertex shader: one record per attribute load
// and the SGPRs it adds to the vertex and instance indices. The translator's
// vertex prologue reads the two base registers.
#pragma once

#include <type_traits>
#include <vector>

#include "common/types.h"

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
};
static_assert(sizeof(VertexAttribute) == 9 && std::is_trivially_copyable_v<VertexAttribute>);

struct FetchShaderData {
    u32 code_size = 0; // bytes, the closing S_SETPC_B64 included
    std::vector<VertexAttribute> attributes;
    s8 vertex_base_sgpr = -1;   // added to V0; -1 for none
    s8 instance_base_sgpr = -1; // added to V3; -1 for none
};

} // namespace Shader::Gcn
