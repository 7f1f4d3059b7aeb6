/*
 * Reads recorded programs from a text file and checks the shader translator against them.
 * ReadIsaPrograms works line by line: a "program" line opens a record, and the lines after it fill
 * that record in. DifferencesFromModel translates the words to IR, runs them on a WaveEvaluator
 * and compares the registers and events left behind with the recorded ones. Registers are matched
 * by name, so the names built in Registers and those in the fixture file must agree. Reading
 * errors are thrown, while translation and evaluation errors come back as differences.
 */
#include "shader_recompiler/isa/isa_fixtures.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "shader_recompiler/frontend/translate/gcn_program.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace ZyrnTest {

namespace {

namespace IR = Shader::IR;

// Base 0 lets the prefix choose the base: "0x10" is 16, "10" is 10 and "010" is octal 8. Text that
// does not start with a number makes stoull throw.
u64 Number(const std::string& text) {
    return std::stoull(text, nullptr, 0);
}

// A dash means the lane holds no value, which is not the same as holding 0.
std::optional<u32> LaneValue(const std::string& text) {
    if (text == "-") {
        return std::nullopt;
    }
    return static_cast<u32>(Number(text));
}

IR::Opcode EventOpcode(const std::string& name) {
    if (name == "EmitVertex") {
        return IR::Opcode::EmitVertex;
    }
    if (name == "EmitPrimitive") {
        return IR::Opcode::EmitPrimitive;
    }
    throw std::runtime_error("unknown event " + name);
}

// Every register a lane of the evaluated wave holds, by fixture name.
std::map<std::string, std::array<std::optional<u32>, WaveLanes>>
Registers(const WaveEvaluator& wave) {
    std::map<std::string, std::array<std::optional<u32>, WaveLanes>> registers;
    // The map entry is created only when some lane has a value. A register that no lane wrote is
    // therefore absent from the map, and DifferencesFromModel relies on this to find registers the
    // model left alone.
    const auto add = [&](const std::string& name, u32 lane, std::optional<u32> value) {
        if (value) {
            registers[name][lane] = value;
        }
    };
    // Flags become 0 or 1 so they compare like other registers, and an unset flag stays unset
    // instead of turning into 0.
    const auto flag = [](std::optional<bool> value) -> std::optional<u32> {
        return value ? std::optional<u32>{*value ? 1u : 0u} : std::nullopt;
    };
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        const LaneState& state = wave.Lanes()[lane];
        for (u32 reg = 0; reg < IR::NumScalarRegs; ++reg) {
            add(fmt::format("s{}", reg), lane, state.sgpr[reg]);
        }
        for (u32 reg = 0; reg < IR::NumVectorRegs; ++reg) {
            add(fmt::format("v{}", reg), lane, state.vgpr[reg]);
        }
        add("scc", lane, flag(state.scc));
        add("exec", lane, flag(state.exec));
        add("vcc_lo", lane, state.vcc_lo);
        add("vcc_hi", lane, state.vcc_hi);
        add("m0", lane, state.m0);
    }
    return registers;
}

std::string Show(const std::optional<u32>& value) {
    return value ? fmt::format("{:#x}", *value) : "none";
}

} // namespace

std::vector<IsaProgram> ReadIsaPrograms(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<IsaProgram> programs;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind;
        // Blank lines yield no first word and are skipped, as are lines whose first word starts
        // with "#".
        if (!(fields >> kind) || kind.starts_with("#")) {
            continue;
        }
        if (kind == "program") {
            IsaProgram& program = programs.emplace_back();
            fields >> program.name;
            LaneWords ids{};
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                // Each lane gets its own index as component 0 of the invocation id: lane 5 reads
                // 5.
                ids[lane] = lane;
            }
            program.input.system_values[{IR::Attribute::LocalInvocationId, 0}] = ids;
            program.input.system_values[{IR::Attribute::LocalInvocationId, 1}] = {};
            program.input.system_values[{IR::Attribute::LocalInvocationId, 2}] = {};
            continue;
        }
        // The other kinds of line add to the latest program, so one must exist before back() is
        // called.
        if (programs.empty()) {
            throw std::runtime_error(path + ": '" + kind + "' before the first program");
        }
        IsaProgram& program = programs.back();
        std::vector<std::string> values;
        for (std::string value; fields >> value;) {
            values.push_back(value);
        }
        if (kind == "words") {
            for (const std::string& word : values) {
                // Code words are always read as hex, with or without a prefix: "10" is 16 here but
                // 10 on a user_data line.
                program.words.push_back(static_cast<u32>(std::stoul(word, nullptr, 16)));
            }
        } else if (kind == "user_data") {
            for (const std::string& word : values) {
                program.input.user_data.push_back(static_cast<u32>(Number(word)));
            }
        } else if (kind == "memory") {
            std::vector<u32> words;
            // The first value is the address, so the data starts at index 1.
            for (std::size_t i = 1; i < values.size(); ++i) {
                words.push_back(static_cast<u32>(Number(values[i])));
            }
            program.input.memory.Write(Number(values.at(0)), words);
        } else if (kind == "memtime") {
            program.input.memtime = Number(values.at(0));
        } else if (kind == "vgprs") {
            program.allocated_vgprs = static_cast<u32>(Number(values.at(0)));
        } else if (kind == "expect") {
            IsaExpectation& expect = program.expected.emplace_back();
            expect.reg = values.at(0);
            if (values.at(1) == "lanes") {
                // Checked before the loop indexes the values: the register name, the word "lanes"
                // and 64 values make 66 entries.
                if (values.size() != 2 + WaveLanes) {
                    throw std::runtime_error(path + ": " + expect.reg + " needs 64 lanes");
                }
                for (u32 lane = 0; lane < WaveLanes; ++lane) {
                    expect.lanes[lane] = LaneValue(values[2 + lane]);
                }
            } else {
                // The short form gives one value for all lanes, and "-" says that no lane holds
                // one.
                expect.lanes.fill(LaneValue(values[1]));
            }
        } else if (kind == "event") {
            program.events.push_back({EventOpcode(values.at(0)), Number(values.at(1))});
        } else if (kind != "end") {
            // An "end" line is accepted and does nothing, since the next "program" line is what
            // starts a new record. Any other unknown word stops the reading, so a misspelt line
            // cannot silently drop a check.
            throw std::runtime_error(path + ": unknown line '" + kind + "'");
        }
    }
    return programs;
}

std::vector<std::string> DifferencesFromModel(const IsaProgram& program,
                                              const Shader::Profile& profile) {
    Shader::Info info = ComputeInfo();
    // The number of user data words becomes the user register count, so the translator expects as
    // many as the evaluator is given.
    Shader::RuntimeInfo runtime_info =
        ComputeRuntimeInfo(static_cast<u32>(program.input.user_data.size()));
    runtime_info.vgpr_count = program.allocated_vgprs;
    std::vector<std::string> differences;
    // Filled inside the try block but read after it, hence the optional. Every path that leaves it
    // empty returns early.
    std::optional<WaveEvaluator> wave;
    try {
        const GcnProgram translated(program.words, info, runtime_info, profile);
        // A failed translation can also be reported by this flag without an exception, so it is
        // checked before anything runs.
        if (info.translation_failed) {
            return {"an instruction has no translation"};
        }
        wave.emplace(program.input);
        wave->Run(translated.Entry());
    } catch (const Shader::TranslationError& error) {
        return {fmt::format("translation failed: {}", error.what())};
    } catch (const EvaluationError& error) {
        return {fmt::format("evaluation failed: {}", error.what())};
    }
    auto registers = Registers(*wave);
    for (const IsaExpectation& expect : program.expected) {
        const auto found = registers.find(expect.reg);
        const std::array<std::optional<u32>, WaveLanes> none{};
        // A register missing from the map compares as 64 unset lanes: an expected value is then
        // reported against "none", and an expectation of only dashes passes.
        const auto& got = found == registers.end() ? none : found->second;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if (got[lane] != expect.lanes[lane]) {
                differences.push_back(fmt::format("{} of lane {}: {}, the model: {}", expect.reg,
                                                  lane, Show(got[lane]), Show(expect.lanes[lane])));
                // One message per register is enough, and it names the first lane that differs.
                break;
            }
        }
        if (found != registers.end()) {
            // Erased only after the comparison, because got refers into this entry. What remains
            // in the map after the loop was written by the run but has no expectation.
            registers.erase(found);
        }
    }
    for (const auto& [reg, lanes] : registers) {
        differences.push_back(fmt::format("{} is written, the model leaves it", reg));
    }
    const auto& events = wave->Events();
    if (events.size() != program.events.size()) {
        differences.push_back(
            fmt::format("{} events, the model: {}", events.size(), program.events.size()));
    }
    // Only the events both sides have are compared, which keeps the index in range when the counts
    // differ. With 3 events against 2, the count is reported and events 0 and 1 are still checked.
    for (std::size_t i = 0; i < std::min(events.size(), program.events.size()); ++i) {
        if (events[i].opcode != program.events[i].opcode ||
            events[i].lanes != program.events[i].lanes) {
            differences.push_back(fmt::format("event {} differs from the model's", i));
        }
    }
    return differences;
}

} // namespace ZyrnTest
