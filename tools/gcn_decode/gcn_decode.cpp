// Developer tool over a file of GCN code (raw little-endian words).
//   gcn-decode FILE: prints one line per instruction: byte offset, length in
//     bytes, opcode name, encoding and the operand fields. Stops at the first
//     instruction that cannot be decoded and exits with status 1.
//   gcn-decode --translate --stage cs|vs|fs|gs|hs|ds|ls|es [--user-sgprs N]
//     [--vgprs N] FILE: prints the translated, structured program and exits
//     with status 0, or prints "translation failed: <message>" and exits with
//     status 1 (translate_mode.h).
// Bad arguments or an unreadable file exit with status 2.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "translate_mode.h"

namespace {

using namespace Shader::Gcn;

// Builds the text as field(code):type and then adds only what departs from the neutral state, so a
// plain operand stays short. With neg and abs set, the type is followed by " neg abs". A literal's
// code is printed in hex, other codes in decimal.
std::string FormatOperand(const InstOperand& operand) {
    std::string text = operand.field == OperandField::Literal
                           ? fmt::format("{}({:#x})", operand.field, operand.code)
                           : fmt::format("{}({})", operand.field, operand.code);
    text += fmt::format(":{}", operand.type);
    const auto flag = [&text](bool set, std::string_view name) {
        if (set) {
            text += fmt::format(" {}", name);
        }
    };
    flag(operand.neg, "neg");
    flag(operand.neg_hi, "neg_hi");
    flag(operand.abs, "abs");
    flag(operand.sign_extend, "sext");
    flag(operand.clamp, "clamp");
    flag(operand.op_sel, "op_sel");
    flag(operand.op_sel_hi, "op_sel_hi");
    if (operand.output_multiplier != 0.0f) {
        text += fmt::format(" mul:{}", operand.output_multiplier);
    }
    // A value of 7 here, and of 3 for the unused field below, adds no text; any other value is
    // shown.
    if (operand.sdwa_sel != 7) {
        text += fmt::format(" sel:{}", operand.sdwa_sel);
    }
    if (operand.sdwa_unused != 3) {
        text += fmt::format(" unused:{}", operand.sdwa_unused);
    }
    if (operand.has_dpp) {
        text += fmt::format(" dpp:{:#x} bc:{} row:{:#x} bank:{:#x}", operand.dpp_control,
                            operand.dpp_bound_ctrl, operand.dpp_row_mask, operand.dpp_bank_mask);
    }
    return text;
}

// The offset is padded to four hex digits, so 16 prints as 0x0010; larger offsets simply grow
// wider.
std::string FormatInstruction(u32 pc, const GcnInst& inst) {
    std::string line = fmt::format("{:#06x} {} {} {}", pc, inst.length, inst.opcode, inst.encoding);
    const auto operand = [&line](std::string_view role, u32 index, const InstOperand& op) {
        // An undefined slot is skipped but still counts, so the printed index is the slot number:
        // dst1 can appear without dst0.
        if (op.field != OperandField::Undefined) {
            line += fmt::format(" {}{}={}", role, index, FormatOperand(op));
        }
    };
    for (u32 i = 0; i < inst.destinations.size(); ++i) {
        operand("dst", i, inst.destinations[i]);
    }
    // Destinations are walked in full, sources only up to num_sources, which must not exceed the
    // size of the sources array.
    for (u32 i = 0; i < inst.num_sources; ++i) {
        operand("src", i, inst.sources[i]);
    }
    if (inst.control.raw != 0) {
        line += fmt::format(" control={:#x}", inst.control.raw);
    }
    return line;
}

// The file's words; a trailing partial word is reported and dropped.
std::optional<std::vector<u32>> ReadWords(const std::string& path) {
    // Binary mode keeps the bytes as stored; text mode may translate line endings on some
    // platforms and shift the code.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return std::nullopt;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    // Integer division drops the partial word: 10 bytes give 2 words and a report of 2 trailing
    // bytes.
    std::vector<u32> words(bytes.size() / sizeof(u32));
    // Copying into u32 storage gives aligned words, which a cast of the char buffer would not
    // promise. The bytes keep their order, so the values match the file's format on a
    // little-endian host.
    std::copy_n(bytes.begin(), words.size() * sizeof(u32), reinterpret_cast<char*>(words.data()));
    if (bytes.size() % sizeof(u32) != 0) {
        std::fprintf(stderr, "ignoring %zu trailing bytes\n", bytes.size() % sizeof(u32));
    }
    return words;
}

// The slice is the read position shared with the decoder, while pc is the running sum of
// instruction lengths: lengths 4, 8 and 4 print offsets 0x0000, 0x0004 and 0x000c. An empty file
// prints nothing and returns 0.
int Decode(const std::vector<u32>& words) {
    GcnCodeSlice slice(words);
    GcnDecodeContext decoder;
    u32 pc = 0;
    while (!slice.atEnd()) {
        // The try covers one instruction, so the lines before a failure are already printed and pc
        // still names the failing one.
        try {
            const GcnInst inst = decoder.decodeInstruction(slice);
            fmt::print("{}\n", FormatInstruction(pc, inst));
            pc += inst.length;
        } catch (const Shader::TranslationError& error) {
            std::string message = error.what();
            // Keeps the error on a single line, as the output has one line per instruction.
            std::replace(message.begin(), message.end(), '\n', ' ');
            fmt::print("{:#06x} error: {}\n", pc, message);
            return 1;
        }
    }
    return 0;
}

constexpr int BadArguments = 2;

} // namespace

int main(int argc, char** argv) {
    // Views into argv, which lives as long as main.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // The switch counts only as the first argument; subspan(1) removes it before the remaining
    // options are parsed.
    if (!args.empty() && args.front() == "--translate") {
        const auto options = GcnDecode::ParseTranslateOptions(std::span{args}.subspan(1));
        if (!options) {
            std::fprintf(stderr,
                         "usage: %s --translate --stage cs|vs|fs|gs|hs|ds|ls|es "
                         "[--user-sgprs N] [--vgprs N] <code.bin>\n",
                         argv[0]);
            return BadArguments;
        }
        const auto words = ReadWords(std::string{options->file});
        return words ? GcnDecode::Translate(*options, *words) : BadArguments;
    }
    // Without --translate there are no options: a single argument is taken as the path, whatever
    // it looks like.
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: %s <code.bin>\n", argv[0]);
        return BadArguments;
    }
    const auto words = ReadWords(std::string{args.front()});
    return words ? Decode(*words) : BadArguments;
}
