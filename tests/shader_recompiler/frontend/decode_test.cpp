// Decoder tests: llvm-mc encodings of every format (decode_fixtures.txt, made
// by make_gcn_fixtures.py), the hand-built edge cases and random words.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"

namespace Shader::Gcn {
namespace {

// One fixture line after parsing. The expectation keys are flat strings such as "enc",
// "ctl.offset", "src0" or "src0.neg", which CheckRecord takes apart again.
struct FixtureCase {
    std::string where;
    std::vector<u32> words;
    std::string assembly;
    std::map<std::string, std::string> expect; // key -> value ("" for a bare flag)
};

// Cuts at each occurrence of the separator, so the result has at least one part and two adjacent
// separators give an empty one. The separator must not be empty, because the search would then
// never advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t at; (at = text.find(separator, begin)) != std::string::npos;) {
        parts.push_back(text.substr(begin, at - begin));
        begin = at + separator.size();
    }
    parts.push_back(text.substr(begin));
    return parts;
}

// Reads lines of four fields: parts[0] for the label, the bytes in hex, the assembly text and the
// expectations. Problems are reported with EXPECT, so the function still returns what it could
// read, and callers must check that the list is not empty.
std::vector<FixtureCase> ReadFixtures() {
    const std::string path =
        ZyrnTest::SourcePath("tests/shader_recompiler/frontend/decode_fixtures.txt");
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<FixtureCase> cases;
    std::string line;
    // The number also counts blank and comment lines, so that the label matches the position in
    // the fixture file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> parts = Split(line, " | ");
        EXPECT_EQ(parts.size(), 4u) << line;
        // EXPECT_EQ does not leave the function, so this check is what keeps parts[3] from being
        // read on a short line.
        if (parts.size() != 4) {
            continue;
        }
        FixtureCase entry{fmt::format("fixture line {}: {} {}", number, parts[0], parts[2]),
                          {}, parts[2], {}};
        std::istringstream bytes(parts[1]);
        std::vector<u8> raw;
        for (unsigned value; bytes >> std::hex >> value;) {
            raw.push_back(static_cast<u8>(value));
        }
        EXPECT_EQ(raw.size() % 4, 0u) << line;
        // Joins bytes in little-endian order: 00 00 81 BF becomes 0xBF810000. The top byte is cast
        // to u32 first, because shifting a promoted int by 24 could reach its sign bit. Bytes that
        // don't fill a word are left out.
        for (std::size_t i = 0; i + 3 < raw.size(); i += 4) {
            entry.words.push_back(raw[i] | raw[i + 1] << 8 | raw[i + 2] << 16 |
                                  static_cast<u32>(raw[i + 3]) << 24);
        }
        std::istringstream tokens(parts[3]);
        for (std::string token; tokens >> token;) {
            // Only the first '=' splits a token, so a value may contain another one. A repeated
            // key keeps its last value.
            const std::size_t equals = token.find('=');
            if (equals == std::string::npos) {
                entry.expect[token] = "";
            } else {
                entry.expect[token.substr(0, equals)] = token.substr(equals + 1);
            }
        }
        cases.push_back(std::move(entry));
    }
    return cases;
}

// The opcode name the assembly spells: the mnemonic in capitals without its
// encoding suffix.
std::string NameFromMnemonic(const std::string& assembly) {
    std::string name = assembly.substr(0, assembly.find(' '));
    // The loop does not stop after a match, so the order of the list matters: "_e64_dpp" would
    // lose only "_dpp", because "_e64" was tried before it reached the end of the name. For
    // v_mov_b32_sdwa the result is V_MOV_B32.
    for (const std::string suffix : {"_e32", "_e64", "_sdwa", "_dpp"}) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
        }
    }
    // toupper is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// Base 0 lets fixtures write decimal or 0x-prefixed numbers, but also makes a leading zero mean
// octal. The 64-bit result holds any u32 without a sign change; text that is no number throws.
s64 Number(const std::string& text) {
    return std::stoll(text, nullptr, 0);
}

// Looks up a control field by its fixture name within the format the instruction was decoded as. A
// name that belongs to another format gives nullopt, which CheckRecord reports, so a misspelt or
// misplaced "ctl." key cannot pass unnoticed. A new control field needs an entry here before a
// fixture can name it.
std::optional<s64> ControlField(const GcnInst& inst, const std::string& name) {
    const InstControl& c = inst.control;
    // The lambda is called on the spot so that the map can be const although a switch fills it.
    // Its return type is spelt out because a braced list has no type to deduce.
    const std::map<std::string, s64> fields = [&]() -> std::map<std::string, s64> {
        switch (inst.encoding) {
        case InstEncoding::SOPP:
        case InstEncoding::SOPK:
            return {{"simm16", c.sopk.simm16}};
        case InstEncoding::SMRD:
            return {{"offset", c.smrd.offset}, {"imm", c.smrd.imm}, {"count", c.smrd.count}};
        case InstEncoding::VINTRP:
            return {{"attr", c.vintrp.attr}, {"attr_chan", c.vintrp.attr_chan}};
        case InstEncoding::DS:
            return {{"offset0", c.ds.offset0}, {"offset1", c.ds.offset1}, {"gds", c.ds.gds},
                    {"dual", c.ds.dual},       {"signed_data", c.ds.signed_data},
                    {"src2", c.ds.src2},       {"stride64", c.ds.stride64},
                    {"size", c.ds.size}};
        case InstEncoding::MUBUF:
            return {{"offset", c.mubuf.offset}, {"offen", c.mubuf.offen},
                    {"idxen", c.mubuf.idxen},   {"glc", c.mubuf.glc},
                    {"addr64", c.mubuf.addr64}, {"slc", c.mubuf.slc},
                    {"count", c.mubuf.count},   {"size", c.mubuf.size}};
        case InstEncoding::MTBUF:
            return {{"offset", c.mtbuf.offset}, {"offen", c.mtbuf.offen},
                    {"idxen", c.mtbuf.idxen},   {"dfmt", c.mtbuf.dfmt},
                    {"nfmt", c.mtbuf.nfmt},     {"count", c.mtbuf.count}};
        case InstEncoding::MIMG:
            return {{"dmask", c.mimg.dmask}, {"unorm", c.mimg.unorm}, {"glc", c.mimg.glc},
                    {"da", c.mimg.da},       {"modifiers", c.mimg.modifiers}};
        case InstEncoding::EXP:
            return {{"en", c.exp.en},     {"target", c.exp.target}, {"compr", c.exp.compr},
                    {"done", c.exp.done}, {"vm", c.exp.vm}};
        default:
            return {};
        }
    }();
    const auto found = fields.find(name);
    return found == fields.end() ? std::nullopt : std::optional<s64>(found->second);
}

// Checks an operand against "vK", "sK", "lit:X" or "c:K".
void ExpectOperand(const InstOperand& operand, const std::string& spec) {
    if (spec.starts_with("lit:")) {
        EXPECT_EQ(operand.field, OperandField::Literal);
        EXPECT_EQ(operand.code, Number(spec.substr(4)));
    } else if (spec.starts_with("c:")) {
        // The expected field comes from the decoder's own mapping of the code. This form therefore
        // checks that the operand agrees with getOperandField, not that the mapping itself is
        // right; a "src0.field" key checks the name independently.
        const u32 code = static_cast<u32>(Number(spec.substr(2)));
        EXPECT_EQ(operand.field, GcnDecodeContext::getOperandField(code));
        EXPECT_EQ(operand.code, code);
    } else {
        // ASSERT returns from this helper only, so a bad spec ends this operand's check while the
        // caller goes on with the next key.
        ASSERT_TRUE(spec[0] == 'v' || spec[0] == 's') << spec;
        EXPECT_EQ(operand.field, spec[0] == 'v' ? OperandField::Vgpr : OperandField::Sgpr);
        EXPECT_EQ(operand.code, Number(spec.substr(1)));
    }
}

// Compares the modifiers of one operand with the keys that start with its name. A modifier the
// fixture does not mention must hold its default, so a fixture lists just what differs and an
// unexpected modifier fails as surely as a missing one.
void ExpectModifiers(const std::string& name, const InstOperand& operand,
                     const std::map<std::string, std::string>& expect) {
    // The key's presence is the expected value: "src0.neg" demands true, and its absence demands
    // false.
    const auto flag = [&](const std::string& key, bool value) {
        EXPECT_EQ(value, expect.contains(name + "." + key)) << name << "." << key;
    };
    flag("neg", operand.neg);
    flag("neg_hi", operand.neg_hi);
    flag("abs", operand.abs);
    flag("sext", operand.sign_extend);
    flag("clamp", operand.clamp);
    flag("op_sel", operand.op_sel);
    flag("op_sel_hi", operand.op_sel_hi);
    flag("has_dpp", operand.has_dpp);
    flag("bc", operand.dpp_bound_ctrl);
    // Values pass through double so that one helper serves both the fractional multiplier and the
    // integers. The exact comparison holds because a double represents every 32-bit integer
    // exactly, and stod reads 0x-prefixed text as well.
    const auto number = [&](const std::string& key, double value, double fallback) {
        const auto found = expect.find(name + "." + key);
        const double wanted = found == expect.end() ? fallback : std::stod(found->second);
        EXPECT_EQ(value, wanted) << name << "." << key;
    };
    number("omod", operand.output_multiplier, 0.0);
    // Operands without an explicit selector must hold 7 here and 3 in the next field, so zero is
    // not the default for these two.
    number("sel", operand.sdwa_sel, 7);
    number("unused", operand.sdwa_unused, 3);
    number("dpp", operand.dpp_control, 0);
    number("row", operand.dpp_row_mask, 0);
    number("bank", operand.dpp_bank_mask, 0);
}

// Checks a record decoded from the case's words against its expectations.
void CheckRecord(const FixtureCase& entry, const GcnInst& inst) {
    SCOPED_TRACE(entry.where);
    // llvm-mc's byte count is the instruction's length.
    EXPECT_EQ(inst.length, entry.words.size() * 4);

    // "any-op" drops the opcode check altogether. Otherwise an "op" key overrides the name derived
    // from the mnemonic, for cases where the two differ.
    const bool check_opcode = !entry.expect.contains("any-op");
    if (check_opcode) {
        const auto op = entry.expect.find("op");
        EXPECT_EQ(OpcodeName(inst.opcode),
                  op != entry.expect.end() ? op->second : NameFromMnemonic(entry.assembly));
    }
    // Keys that match no branch are passed over: "op", "any-op" and "fail" are handled elsewhere.
    // Operand modifiers such as "src0.neg" do enter the operand branch but match no attribute
    // there; ExpectModifiers picks them up below.
    for (const auto& [key, value] : entry.expect) {
        SCOPED_TRACE(key);
        if (key == "enc") {
            EXPECT_EQ(fmt::format("{}", inst.encoding), value);
        } else if (key == "len") {
            EXPECT_EQ(inst.length, Number(value));
        } else if (key == "cat") {
            EXPECT_EQ(fmt::format("{}", inst.category), value);
        } else if (key == "nsrc") {
            EXPECT_EQ(inst.num_sources, Number(value));
        } else if (key == "ndst") {
            EXPECT_EQ(inst.num_destinations, Number(value));
        } else if (key.starts_with("ctl.")) {
            const std::optional<s64> field = ControlField(inst, key.substr(4));
            // Must be fatal, because the next line dereferences the optional.
            ASSERT_TRUE(field.has_value()) << "no control field " << key;
            EXPECT_EQ(*field, Number(value));
        } else if (key.starts_with("src") || key.starts_with("dst")) {
            // The index is a single digit right after the three-letter prefix: in "src1.type",
            // key[3] gives 1 and the text from position 5 gives "type". An index beyond the array
            // makes at() throw.
            const u32 index = key[3] - '0';
            const InstOperand& operand =
                key.starts_with("src") ? inst.sources.at(index) : inst.destinations.at(index);
            const std::string attribute = key.size() > 4 ? key.substr(5) : "";
            if (attribute.empty()) {
                ExpectOperand(operand, value);
            } else if (attribute == "type") {
                EXPECT_EQ(fmt::format("{}", operand.type), value);
            } else if (attribute == "field") {
                EXPECT_EQ(fmt::format("{}", operand.field), value);
            } else if (attribute == "code") {
                EXPECT_EQ(operand.code, Number(value));
            }
        }
    }
    // Goes over the whole array and not just num_sources, so slots the instruction does not use
    // must hold default modifiers too.
    for (u32 i = 0; i < inst.sources.size(); ++i) {
        ExpectModifiers(fmt::format("src{}", i), inst.sources[i], entry.expect);
    }
    for (u32 i = 0; i < inst.destinations.size(); ++i) {
        ExpectModifiers(fmt::format("dst{}", i), inst.destinations[i], entry.expect);
    }
}

void CheckFixture(const FixtureCase& entry) {
    SCOPED_TRACE(entry.where);
    GcnCodeSlice slice(entry.words);
    GcnDecodeContext decoder;
    // A "fail" case ends here; its other expectations are not looked at because there is no record
    // to hold them against.
    if (entry.expect.contains("fail")) {
        EXPECT_THROW(decoder.decodeInstruction(slice), TranslationError);
        return;
    }
    GcnInst inst;
    ASSERT_NO_THROW(inst = decoder.decodeInstruction(slice));
    // The words hold exactly one instruction, so a decoder that stops early leaves the slice short
    // of its end even if the record looks right.
    EXPECT_TRUE(slice.atEnd());
    CheckRecord(entry, inst);
}

// Ties an operand's fields into a tuple of references for comparison, so the operand must outlive
// the result. A field added to InstOperand has to be added here, or ExpectSameRecord will not
// notice when it differs.
auto FieldsOf(const InstOperand& o) {
    return std::tie(o.field, o.type, o.neg, o.neg_hi, o.abs, o.sign_extend, o.clamp,
                    o.output_multiplier, o.op_sel, o.op_sel_hi, o.sdwa_unused, o.sdwa_sel,
                    o.dpp_control, o.dpp_bound_ctrl, o.dpp_row_mask, o.dpp_bank_mask, o.has_dpp,
                    o.code);
}

// Every field of two records is equal.
void ExpectSameRecord(const GcnInst& a, const GcnInst& b) {
    EXPECT_EQ(std::tie(a.opcode, a.encoding, a.category, a.control.raw, a.length, a.num_sources,
                       a.num_destinations),
              std::tie(b.opcode, b.encoding, b.category, b.control.raw, b.length, b.num_sources,
                       b.num_destinations));
    for (std::size_t i = 0; i < a.sources.size(); ++i) {
        EXPECT_TRUE(FieldsOf(a.sources[i]) == FieldsOf(b.sources[i])) << "source " << i;
    }
    for (std::size_t i = 0; i < a.destinations.size(); ++i) {
        EXPECT_TRUE(FieldsOf(a.destinations[i]) == FieldsOf(b.destinations[i]))
            << "destination " << i;
    }
}

TEST(GcnDecode, MatchesLlvmMcEncodingsOfEveryFormat) {
    const std::vector<FixtureCase> cases = ReadFixtures();
    ASSERT_FALSE(cases.empty());
    std::set<std::string> formats;
    ZyrnTest::StderrCapture capture; // failure and DPP lines are expected here
    for (const FixtureCase& entry : cases) {
        CheckFixture(entry);
        // Only a case that names its encoding counts towards the coverage check after the loop.
        if (entry.expect.contains("enc")) {
            formats.insert(entry.expect.at("enc"));
        }
    }
    // Every encoding the decoder knows is exercised by the fixtures.
    for (const EncodingInfo& info : EncodingTable) {
        // Formats are matched by their printed names, so the "enc" text in the fixtures has to
        // spell them exactly as the formatter does.
        EXPECT_TRUE(formats.contains(fmt::format("{}", info.encoding))) << fmt::format("{}", info.encoding);
    }
}

// The fixtures as one program, decoded into a list that held the same
// instructions in reverse order before: each record is built afresh in place
// and equals the one decodeInstruction returns.
TEST(GcnDecode, DecodeProgramBuildsFreshRecordsInPlace) {
    std::vector<FixtureCase> cases = ReadFixtures();
    // Failing cases must go, since the first of them would make DecodeProgram throw and end the
    // program there.
    std::erase_if(cases, [](const FixtureCase& entry) { return entry.expect.contains("fail"); });
    // With a single case the reversed program would equal the forward one, and leftovers of the
    // first decode could not show.
    ASSERT_GT(cases.size(), 1u);
    // Accepts forward and reverse iterators alike. Only the order of the instructions changes; the
    // words inside each instruction keep theirs, so the reversed program still decodes.
    const auto program_of = [](auto first, auto last) {
        std::vector<u32> words;
        for (auto it = first; it != last; ++it) {
            words.insert(words.end(), it->words.begin(), it->words.end());
        }
        return words;
    };
    const std::vector<u32> program = program_of(cases.begin(), cases.end());
    const std::vector<u32> reversed = program_of(cases.rbegin(), cases.rend());

    ZyrnTest::StderrCapture capture; // DPP lines are expected here
    std::vector<GcnInst> instructions;
    // Fills the list with other records, so that a field the second call fails to reset shows up
    // in the comparisons below.
    DecodeProgram(reversed, instructions);
    ASSERT_EQ(instructions.size(), cases.size());
    DecodeProgram(program, instructions);
    ASSERT_EQ(instructions.size(), cases.size());
    // An instruction takes at least one word, so the word count is an upper bound for the record
    // count. Capacity for that many means the list need not grow during decoding.
    EXPECT_GE(instructions.capacity(), program.size());

    // One slice and one decoder walk the whole program in step with the list; each
    // decodeInstruction call moves the slice on to the next case.
    GcnCodeSlice slice(program);
    GcnDecodeContext decoder;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CheckRecord(cases[i], instructions[i]);
        SCOPED_TRACE(cases[i].where);
        ExpectSameRecord(instructions[i], decoder.decodeInstruction(slice));
    }
}

// A failure propagates and leaves the records of the instructions before it.
TEST(GcnDecode, DecodeProgramKeepsTheRecordsBeforeAFailure) {
    // Each program holds two good instructions and a third that fails. The second is S_ENDPGM, so
    // the cases also show that decoding goes on after it: stopping there would never reach the
    // failure.
    const struct {
        const char* what;
        std::vector<u32> program;
    } cases[] = {
        {"illegal word", {0x7E0402F2, 0xBF810000, 0xFC000000}},
        {"literal past the end", {0x7E0402F2, 0xBF810000, 0xBEEB03FF}},
        {"second word past the end", {0x7E0402F2, 0xBF810000, 0xD2820001}},
    };
    ZyrnTest::StderrCapture capture;
    for (const auto& [what, program] : cases) {
        SCOPED_TRACE(what);
        std::vector<GcnInst> instructions;
        EXPECT_THROW(DecodeProgram(program, instructions), TranslationError);
        // Exactly two: the failing instruction must not leave a half-built record at the end of
        // the list.
        ASSERT_EQ(instructions.size(), 2u);
        EXPECT_EQ(instructions[0].opcode, Opcode::V_MOV_B32);
        EXPECT_EQ(instructions[1].opcode, Opcode::S_ENDPGM);
    }
}

// Decodes exactly `words` (held in their own allocation, so that a read past
// the end is caught by the address sanitizer).
GcnInst DecodeOne(std::vector<u32> words, std::size_t* consumed = nullptr) {
    // Takes the words by value so the slice covers this copy. When `consumed` is given it receives
    // a count of words, not bytes; if decoding throws, it keeps its old value.
    GcnCodeSlice slice(words);
    GcnDecodeContext decoder;
    const GcnInst inst = decoder.decodeInstruction(slice);
    if (consumed) {
        *consumed = static_cast<std::size_t>(slice.cursor - words.data());
    }
    return inst;
}

TEST(GcnDecode, EndProgramWord) {
    const GcnInst inst = DecodeOne({0xBF810000});
    EXPECT_EQ(inst.opcode, Opcode::S_ENDPGM);
    // Pins the number behind the enumerator. S_ENDPGM is SOPP number 1 and has value 139;
    // S_SETKILL, SOPP number 11, is logged as 149 further down, so both sit at 138 plus their
    // number.
    EXPECT_EQ(static_cast<u32>(inst.opcode), 139u);
    EXPECT_EQ(inst.length, 4u);
    EXPECT_EQ(inst.num_sources, 0u);
    EXPECT_EQ(inst.num_destinations, 0u);
    EXPECT_EQ(inst.category, InstCategory::FlowControl);
}

TEST(GcnDecode, MoveToVccHiWithLiteral) {
    std::size_t consumed = 0;
    const GcnInst inst = DecodeOne({0xBEEB03FF, 0xCAFEF00D, 0xBF810000}, &consumed);
    EXPECT_EQ(static_cast<u32>(inst.opcode), 70u);
    EXPECT_EQ(inst.destinations[0].field, OperandField::VccHi);
    EXPECT_EQ(inst.destinations[0].code, 107u);
    EXPECT_EQ(inst.sources[0].field, OperandField::Literal);
    EXPECT_EQ(inst.sources[0].code, 0xCAFEF00Du);
    EXPECT_EQ(inst.num_sources, 1u);
    EXPECT_EQ(inst.length, 8u);
    // The third word belongs to the next instruction and must stay unread. The 0xFF source in the
    // first word is what pulls in the second one.
    EXPECT_EQ(consumed, 2u);
}

TEST(GcnDecode, Vop3FormSharesTheVop2Opcode) {
    // v_add_f32_e64 v1, v2, v3: VOP3 number 259.
    const GcnInst inst = DecodeOne({0xD2060001, 0x00020702});
    EXPECT_EQ(inst.opcode, Opcode::V_ADD_F32);
    EXPECT_EQ(static_cast<u32>(inst.opcode), 416u);
    EXPECT_EQ(inst.encoding, InstEncoding::VOP3);
    EXPECT_EQ(inst.num_destinations, 1u);
}

// Builds the first word of a VOP3 instruction. The low nine bits of the opcode number go to bit 17
// and up, and the tenth goes to bit 16. For 771 = 512 + 259 and vdst 1 the result is 0xD2070001.
// The number must be below 1024.
u32 Vop3Word(u32 n, u32 vdst) {
    return 0xD0000000 | (n & 0x1FF) << 17 | (n >> 9) << 16 | vdst;
}

TEST(GcnDecode, Vop3HighOpcodeBitReachesExtendedOpcodes) {
    // Without the bit at position 16, number 771 would read as 259, which is V_ADD_F32.
    EXPECT_EQ(DecodeOne({Vop3Word(771, 1), 0x00020702}).opcode, Opcode::V_ADD_NC_U16);
    EXPECT_EQ(DecodeOne({Vop3Word(882, 1), 0x040A0702}).opcode, Opcode::V_OR3_B32);
    ZyrnTest::StderrCapture capture;
    for (const u32 n : {884u, 900u, 1023u}) {
        EXPECT_THROW(DecodeOne({Vop3Word(n, 1), 0}), TranslationError) << n;
    }
}

TEST(GcnDecode, Vop3ReadLaneWritesAScalar) {
    // VOP3 number 257, s3 = v4 lane s5.
    const GcnInst inst = DecodeOne({Vop3Word(257, 3), 0x104 | 5 << 9});
    EXPECT_EQ(inst.opcode, Opcode::V_READLANE_B32);
    EXPECT_EQ(inst.destinations[0].field, OperandField::Sgpr);
    EXPECT_EQ(inst.destinations[0].code, 3u);
    EXPECT_EQ(inst.destinations[0].type, OperandType::U32);
    EXPECT_EQ(inst.num_destinations, 1u);
    EXPECT_EQ(inst.sources[0].field, OperandField::Vgpr);
    // Source code 0x104 is 256 + 4, and the record keeps only the register number 4.
    EXPECT_EQ(inst.sources[0].code, 4u);
}

TEST(GcnDecode, RefusesWordsWithoutAFormatRow) {
    struct Case {
        const char* what;
        u32 word;
    };
    const Case cases[] = {
        {"SOP2 number 45 (no row although the value is a SOPK opcode)", 0x80000000 | 45 << 23},
        {"SOP2 number 90", 0x80000000 | 90u << 23},
        {"S_CBRANCH_I_FORK", 0xB0000000 | 17 << 23},
        {"S_CBRANCH_JOIN", 0xBE800000 | 50 << 8},
        {"SOPK number 28 (words 0xBE000000..)", 0xBE000000},
        {"VINTRP number 3 (the value of S_LOAD_DWORD)", 0xC8000000 | 3 << 16},
        {"illegal encoding", 0xFC000000},
        {"illegal encoding", 0xD4000000},
    };
    ZyrnTest::StderrCapture capture;
    for (const Case& entry : cases) {
        // Two zero words follow each tested word, so the failure cannot come from running out of
        // input.
        EXPECT_THROW(DecodeOne({entry.word, 0, 0}), TranslationError) << entry.what;
    }
    EXPECT_NE(capture.Text().find("<Critical>"), std::string::npos);
}

TEST(GcnDecode, LogsTheFailureInTheAssertionFormat) {
    ZyrnTest::StderrCapture capture;
    EXPECT_THROW(DecodeOne({0xBF8B0001}), TranslationError); // s_setkill 1
    EXPECT_THROW(DecodeOne({0xFC000000}), TranslationError);
    const std::string text = capture.Text();
    // The source file name is checked but the number after the colon is left out, so edits to the
    // decoder do not break the test.
    EXPECT_NE(text.find("GPU [Debug] <Critical> decode.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Assertion Failed!\nInstruction format table incomplete for opcode "
                        "S_SETKILL (149, encoding = 0xbf800000)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Assertion Failed!\nillegal encoding: 0xfc000000"), std::string::npos)
        << text;
}

TEST(GcnDecode, NeverReadsPastTheEnd) {
    const std::vector<std::vector<u32>> truncated = {
        {},
        {0xD2060001},             // VOP3 without its second word
        {0xBEEB03FF},             // literal missing
        {0x7E0202F9},             // SDWA word missing
        {0x7E0202FA},             // DPP word missing
        {0x7E0202F9, 0},          // complete: SDWA word present
    };
    ZyrnTest::StderrCapture capture;
    // The loop leaves out the last entry, which is complete. Decoding it without a throw shows
    // that the SDWA failure above came from the missing word and not from the SDWA source itself.
    for (std::size_t i = 0; i + 1 < truncated.size(); ++i) {
        EXPECT_THROW(DecodeOne(truncated[i]), TranslationError) << i;
    }
    EXPECT_NO_THROW(DecodeOne(truncated.back()));
}

TEST(GcnDecode, SdwaOutsideVectorEncodingsWarnsAndGoesOn) {
    ZyrnTest::StderrCapture capture;
    std::size_t consumed = 0;
    const GcnInst inst = DecodeOne({0xBE8003F9, 0x12345678}, &consumed); // s_mov_b32 s0, <sdwa>
    EXPECT_EQ(inst.length, 8u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(inst.sources[0].field, OperandField::Sdwa);
    // The extra word is still consumed and kept whole as the operand's code, so the instruction
    // after it stays aligned.
    EXPECT_EQ(inst.sources[0].code, 0x12345678u);
    EXPECT_NE(capture.Text().find("GPU [Render.Recompiler] <Warning> decode.cpp:"),
              std::string::npos);
    EXPECT_NE(capture.Text().find("illegal instruction: SDWA used outside VOP1/VOP2/VOPC"),
              std::string::npos);
}

TEST(GcnDecode, DppLogsEachOperationAndRefusesMalformedControls) {
    ZyrnTest::StderrCapture capture;
    // v_mov_b32_dpp v1, v2 quad_perm:[3,2,1,0] row_mask:0xf bank_mask:0xf
    const GcnInst inst = DecodeOne({0x7E0202FA, 0xFF001B02});
    // The control byte 0x1B is 27, or 3 | 2 << 2 | 1 << 4 | 0 << 6, the lanes [3,2,1,0]. The
    // record keeps that value in the upper half and the operation, here 0x0, in the lower half.
    EXPECT_EQ(inst.sources[0].dpp_control, 0x001B0000u);
    EXPECT_TRUE(inst.sources[0].has_dpp);
    EXPECT_NE(capture.Text().find("GPU [Render.Recompiler] <Error>"), std::string::npos);
    EXPECT_NE(capture.Text().find("unhandled DPP operation: DppQuadPerm (0x0), value 27, bc "
                                  "false, row_mask 0b1111, bank_mask 0b1111"),
              std::string::npos)
        << capture.Text();
    // Here the control field is 0x130. Unlike the unhandled but well-formed operation above, which
    // is only logged, this one stops the decode.
    EXPECT_THROW(DecodeOne({0x7E0202FA, 0xFF013002}), TranslationError);
    EXPECT_NE(capture.Text().find("Unreachable code!\nmalformed dpp_ctrl"), std::string::npos);
}

// Decoding such a branch succeeds and only marks it with the Undefined category. The failure comes
// later, when a caller asks whether it is conditional.
TEST(GcnDecode, DebuggerBranchesFailTheShader) {
    const GcnInst inst = DecodeOne({0xBF800000 | 24 << 16}); // S_CBRANCH_CDBGSYS
    EXPECT_EQ(inst.category, InstCategory::Undefined);
    ZyrnTest::StderrCapture capture;
    EXPECT_THROW((void)inst.IsConditionalBranch(), TranslationError);
    EXPECT_NE(capture.Text().find("Assertion Failed!\nUnimplemented code!"), std::string::npos);
}

TEST(GcnDecode, BranchPredicates) {
    GcnInst branch = DecodeOne({0xBF82FFFE}); // s_branch -2
    // Targets count from the end of the 4-byte branch, in words: 16 + 4 - 2 * 4 = 12.
    EXPECT_EQ(branch.BranchTarget(16), 16u + 4 - 8);
    EXPECT_TRUE(branch.IsUnconditionalBranch());
    EXPECT_TRUE(branch.IsTerminateInstruction());
    const GcnInst scc0 = DecodeOne({0xBF840003});
    EXPECT_TRUE(scc0.IsConditionalBranch());
    // A positive offset works the same way: 8 + 4 + 3 * 4 = 24.
    EXPECT_EQ(scc0.BranchTarget(8), 8u + 4 + 12);
    EXPECT_FALSE(DecodeOne({0xBF800000}).IsTerminateInstruction()); // s_nop
    EXPECT_TRUE(DecodeOne({0x7C280501}).IsCmpx());                  // v_cmpx_gt_f32
    EXPECT_FALSE(DecodeOne({0x7C080501}).IsCmpx());                 // v_cmp_gt_f32
}

// Sweeps a range of raw values, including ones that may name no opcode. The name check catches a
// value wrongly reported as exec-writing, and the total catches one that was left out.
TEST(GcnDecode, ExecWritingComparesAre98Opcodes) {
    u32 count = 0;
    GcnInst inst;
    for (u32 value = 0; value < 2200; ++value) {
        inst.opcode = static_cast<Opcode>(value);
        count += inst.IsCmpx() ? 1 : 0;
        if (inst.IsCmpx()) {
            EXPECT_TRUE(OpcodeName(inst.opcode).starts_with("V_CMPX_") ||
                        OpcodeName(inst.opcode).starts_with("V_CMPSX_"))
                << value;
        }
    }
    EXPECT_EQ(count, 98u);
}

// Random words, in slices allocated to their exact size: every decode either
// fails with a TranslationError or consumes exactly its length, never more
// than the slice holds.
TEST(GcnDecode, RandomWordsNeverCrashOrReadPastTheEnd) {
    // A fixed seed with mt19937, whose sequence the standard defines, repeats the same words on
    // each run, so a failure can be reproduced.
    std::mt19937 random(20261217);
    // Bias the first word towards real encoding prefixes so that deep paths run.
    constexpr u32 Prefixes[] = {0x00000000, 0x7C000000, 0x7E000000, 0x80000000, 0xB0000000,
                                0xBE800000, 0xBF000000, 0xBF800000, 0xC0000000, 0xC8000000,
                                0xCC000000, 0xD0000000, 0xD8000000, 0xE0000000, 0xE8000000,
                                0xF0000000, 0xF8000000};
    ZyrnTest::StderrCapture capture;
    u32 decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<u32> words(1 + random() % 6);
        for (u32& word : words) {
            word = random();
        }
        if (random() % 2) {
            const u32 prefix = Prefixes[random() % std::size(Prefixes)];
            // The prefix supplies the top nine bits and the lower 23 stay random, so opcode and
            // operand fields below the prefix still vary.
            words[0] = prefix | (words[0] & ~0xFF800000u & ~prefix);
            if (random() % 2) {
                // Puts a value from 249 to 255 into the low nine bits, which many formats use as
                // their first source, to reach the paths that read an extra word.
                words[0] = (words[0] & ~0x1FFu) | (249 + random() % 7); // SDWA, DPP, literal...
            }
        }
        GcnCodeSlice slice(words);
        GcnDecodeContext decoder;
        // Decodes on through the slice, so later instructions start at positions the earlier ones
        // determined. It stops at the first refusal, as the test assumes nothing about the cursor
        // after a throw. An exception of another type escapes and fails the test.
        while (!slice.atEnd()) {
            const u32* before = slice.cursor;
            try {
                const GcnInst inst = decoder.decodeInstruction(slice);
                ASSERT_TRUE(inst.length == 4 || inst.length == 8 || inst.length == 12);
                ASSERT_EQ(static_cast<u32>(slice.cursor - before) * 4, inst.length);
                ASSERT_LE(slice.cursor, slice.end);
                ++decoded;
            } catch (const TranslationError&) {
                break;
            }
        }
    }
    // Keeps the test from passing emptily: if almost all words were refused, the checks on length
    // and cursor would hardly run.
    EXPECT_GT(decoded, 10000u);
}

} // namespace
} // namespace Shader::Gcn
