// The entry of the shader recompiler: a guest shader stage's code words
// become a finished IR program through decoding, the control-flow graph,
// translation and the fixed pipeline of passes, restructured once on the
// way. Runs on the calling thread; concurrent callers each bring their own
// pools, Info and RuntimeInfo.
#pragma once

#include <span>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {
struct Program;
}

namespace Shader::Gcn {
class CFG;
}

namespace Shader {

struct Info;
struct Pools;
struct Profile;
struct RuntimeInfo;

// The steps of a translation, in the order they first run (Structure is all
// of StructureProgram); the passes that run twice are reported twice. X(name)
#define SHADER_TRANSLATION_STEPS(X)                                                            \
    X(Decode)                                                                                  \
    X(Graph)                                                                                   \
    X(Translate)                                                                               \
    X(LowerFp64)                                                                               \
    X(ClipDistanceAttributes)                                                                  \
    X(SsaRewrite)                                                                              \
    X(ConstantPropagation)                                                                     \
    X(Tessellation)                                                                            \
    X(RingAccess)                                                                              \
    X(ReadLaneElimination)                                                                     \
    X(ResourceDiscovery)                                                                       \
    X(FlattenUserData)                                                                         \
    X(ResourcePatching)                                                                        \
    X(BufferFormatToRaw)                                                                       \
    X(SharedMemorySimplify)                                                                    \
    X(SharedMemoryToStorage)                                                                   \
    X(UserClipPlanes)                                                                          \
    X(PhiSimplification)                                                                       \
    X(InverseBallotElimination)                                                                \
    X(HardwareIntrinsics)                                                                      \
    X(Structure)                                                                               \
    X(SharedMemoryBarriers)                                                                    \
    X(DeadCodeElimination)                                                                     \
    X(LowerWave64Ballots)                                                                      \
    X(InterpolatedIntegers)                                                                    \
    X(CollectShaderInfo)

enum class TranslationStep : u32 {
#define SHADER_STEP_ENUMERATOR(name) name,
    SHADER_TRANSLATION_STEPS(SHADER_STEP_ENUMERATOR)
#undef SHADER_STEP_ENUMERATOR
        Count
};

std::string_view NameOf(TranslationStep step);

// Told of every step a translation finishes, on the translating thread, for
// measuring where its time goes.
class TranslationObserver {
public:
    virtual void Finished(TranslationStep step) = 0;

protected:
    ~TranslationObserver() = default;
};

// Translates `code` (at least one word) and fills `info`. Every block and
// instruction of the program last translated with `pools` is destroyed
// first; the result's blocks and instructions live in `pools` until the next
// call with them. A shader that cannot be translated throws TranslationError
// (its instruction without a translation as "Shader translation has failed").
// `observer`, when given, hears of each step as it ends.
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             TranslationObserver* observer = nullptr);

// Creates one IR block per block of `cfg`, in address order, translates it,
// emits the stage prologue into the first, links the blocks as the graph
// does and sets the post order. Throws when a translation failed.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          const RuntimeInfo& runtime_info, const Profile& profile);

// Replaces the graph's edges of a program in SSA form by the structured
// abstract syntax list built from `cfg`: phis become register traffic, the
// blocks and post order follow the list, and SSA is built again over them.
void StructureProgram(IR::Program& program, Pools& pools, Gcn::CFG& cfg);

// The blocks of the Block nodes of `syntax_list`, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
