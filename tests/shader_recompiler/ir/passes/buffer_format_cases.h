// The formatted buffer accesses printed by buffer_format_cases.py (see its
// header for the line format), parsed, and the tolerances they are checked
// with. Shared by the evaluator's and the device's runs of the lowered code.
#pragma once

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/types.h"
#include "support/command_output.h"
#include "support/tree_paths.h"

namespace ZyrnTest {

struct BufferFormatCase {
    // 'L' load, 'S' store, 'R' refused pair, 'C' read conversion.
    char kind = 0;
    // Data and number format; the conversion for a 'C' line.
    u32 dfmt = 0;
    u32 nfmt = 0;
    std::string selects; // four digits, x first
    // L: the memory dwords; S: the stored float bits; C: the input in [0].
    std::array<u32, 4> words{};
    // L: the float bits read; C: the result in [0].
    std::array<u32, 4> expected{};
    struct Field {
        u32 offset;
        u32 width;
        u32 bits;
    };
    std::vector<Field> fields; // S: what each component is stored as
    std::string line;
};

inline std::vector<BufferFormatCase> ReadBufferFormatCases() {
    std::vector<BufferFormatCase> cases;
    std::istringstream lines{CommandOutput(
        "python3 " + SourcePath("tests/shader_recompiler/ir/passes/buffer_format_cases.py"))};
    std::string line;
    while (std::getline(lines, line)) {
        BufferFormatCase c;
        c.line = line;
        std::istringstream in{line};
        std::string kind;
        in >> kind;
        c.kind = kind.empty() ? 0 : kind[0];
        if (c.kind == 'C') {
            in >> c.dfmt >> std::hex >> c.words[0] >> c.expected[0];
        } else {
            in >> c.dfmt >> c.nfmt;
        }
        if (c.kind == 'L' || c.kind == 'S') {
            in >> c.selects >> std::hex;
            for (u32& word : c.words) {
                in >> word;
            }
        }
        if (c.kind == 'L') {
            for (u32& e : c.expected) {
                in >> e;
            }
        }
        std::string field;
        while (c.kind == 'S' && in >> field) {
            BufferFormatCase::Field f{};
            EXPECT_EQ(std::sscanf(field.c_str(), "%u:%u:%x", &f.offset, &f.width, &f.bits), 3)
                << line;
            c.fields.push_back(f);
        }
        EXPECT_FALSE(in.bad() || (in.fail() && !in.eof())) << line;
        EXPECT_NE(std::string{"LSRC"}.find(c.kind), std::string::npos) << line;
        cases.push_back(std::move(c));
    }
    EXPECT_FALSE(cases.empty());
    return cases;
}

// Buffer descriptor word 3 of a data format, number format and selects.
inline u32 BufferWord3(u32 dfmt, u32 nfmt, const std::string& selects) {
    u32 word = dfmt << 15 | nfmt << 12;
    for (u32 i = 0; i < 4; ++i) {
        word |= static_cast<u32>(selects[i] - '0') << (3 * i);
    }
    return word;
}

// Pairs read and written without rounding: integers and floats kept whole.
inline bool ExactBufferFormat(u32 dfmt, u32 nfmt) {
    constexpr u32 Uscaled = 2, Sscaled = 3, Uint = 4, Sint = 5, Float = 7;
    const bool thirty_two = dfmt == 4 || dfmt == 11 || dfmt == 13 || dfmt == 14;
    return nfmt == Uscaled || nfmt == Sscaled || nfmt == Uint || nfmt == Sint ||
           (nfmt == Float && (dfmt == 1 || thirty_two));
}

// Float bits `ulps` units in the last place apart or closer.
inline bool WithinUlps(u32 a, u32 b, u32 ulps) {
    if (a == b) {
        return true;
    }
    if ((a ^ b) >> 31 != 0) {
        return (a & 0x7FFFFFFF) + (b & 0x7FFFFFFF) <= ulps;
    }
    return (a > b ? a - b : b - a) <= ulps;
}

// A stored field `got` against the model's `expected`: exact for exact
// pairs, else one unit either way (Vulkan lets rounding go either way).
inline bool FieldMatches(const BufferFormatCase& c, const BufferFormatCase::Field& field, u64 got) {
    const u64 mask = (u64{1} << field.width) - 1;
    const u64 diff = (got - field.bits) & mask;
    return ExactBufferFormat(c.dfmt, c.nfmt) ? diff == 0 : diff <= 1 || diff == mask;
}

} // namespace ZyrnTest
