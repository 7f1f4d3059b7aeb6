// The ISA model's fixtures (<kind>_program_fixtures.txt, written by
// make_isa_fixtures.py): each program's words and inputs, and every register
// the model ended with. A program runs as one 64-thread compute wave: its
// user data in SGPR 0 onwards, the thread index in VGPR 0.
#pragma once

#include <array>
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

struct IsaProgram {
    std::string name;
    std::vector<u32> words;
    WaveInput input;
    u32 allocated_vgprs = 256;
    std::vector<IsaExpectation> expected;
    std::vector<WaveEvent> events;
};

// Test output names a program by its name.
inline void PrintTo(const IsaProgram& program, std::ostream* os) {
    *os << program.name;
}

// The programs of a fixture file; fails (throws std::runtime_error) on a
// malformed file.
std::vector<IsaProgram> ReadIsaPrograms(const std::string& path);

// Translates the program for a host with `profile`, runs it and lists every
// difference from the model: registers either side wrote that differ or that
// only one side wrote, events, a failed translation. Empty when they agree.
std::vector<std::string> DifferencesFromModel(const IsaProgram& program,
                                              const Shader::Profile& profile = {});

} // namespace ZyrnTest
