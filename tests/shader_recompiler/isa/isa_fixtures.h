// The ISA model's fixtures (<kind>_program_fixtures.txt, written by
// make_isa_fixtures.py): each program's words and inputs, and every register,
// export and memory dword the model ended with. A program runs as one
// 64-thread compute wave (user data in SGPR 0 onwards, the thread index in
// VGPR 0), or as a fragment wave with its export state.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/profile.h"

namespace ZyrnTest {

struct IsaExpectation {
    std::string reg; // s<n>, v<n>, scc, exec, vcc_lo, vcc_hi or m0
    std::array<std::optional<u32>, WaveLanes> lanes;
};

// The pipeline state of a fragment program; compute programs have none.
struct IsaPipeline {
    bool fragment = false;
    // The stored 8-byte colour-buffer export descriptions.
    std::array<std::array<u8, 8>, 8> color_buffers{};
    u32 z_format = 0;
    u8 mrtz_mask = 0;
    bool dual_source_blend = false;
    bool export_bias = false;
};

struct IsaProgram {
    std::string name;
    std::vector<u32> words;
    WaveInput input;
    u32 allocated_vgprs = 256;
    IsaPipeline pipeline;
    std::vector<IsaExpectation> expected;
    std::vector<WaveEvent> events;
    // Memory dwords that end with another value than they started with.
    std::map<u64, u32> written;
};

// Test output names a program by its name.
inline void PrintTo(const IsaProgram& program, std::ostream* os) {
    *os << program.name;
}

// The programs of a fixture file; fails (throws std::runtime_error) on a
// malformed file.
std::vector<IsaProgram> ReadIsaPrograms(const std::string& path);

// Translates the program for a host with `host_profile` (a fragment program's
// export bias comes from its pipeline), runs it and lists every difference
// from the model: registers, exports or memory dwords either side wrote that
// differ or that only one side wrote, events, a failed translation. Empty when
// they agree.
std::vector<std::string> DifferencesFromModel(const IsaProgram& program,
                                              const Shader::Profile& host_profile = {});

} // namespace ZyrnTest
