/*
 * Turns assembly text into machine code by writing it to a temporary file, running the assembler
 * on that file through a shell and collecting the bytes from the encoding notes in its output.
 */
#include "srt_fixture.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <unistd.h>

#include <fmt/format.h>

namespace ZyrnTest {

std::vector<u8> AssembleX86(const std::string& text) {
    // The process id and the text's hash keep tests running side by side from overwriting each
    // other's file.
    const std::string path = fmt::format("{}/zyrn_srt_{}_{}.s", ::testing::TempDir(), ::getpid(),
                                         std::hash<std::string>{}(text));
    std::ofstream{path} << ".intel_syntax noprefix\n" << text << '\n';
    // Error output joins the pipe, so a failed run shows the assembler's message in the test.
    const std::string command =
        fmt::format("{} -triple=x86_64 -show-encoding '{}' 2>&1", ZYRN_LLVM_MC, path);
    std::FILE* const pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> chunk;
    while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << output;
    std::remove(path.c_str());

    std::vector<u8> bytes;
    const std::regex encoding{R"(encoding: \[([^\]]*)\])"};
    for (auto it = std::sregex_iterator(output.begin(), output.end(), encoding);
         it != std::sregex_iterator(); ++it) {
        const std::string list = (*it)[1];
        const std::regex byte{R"(0x([0-9a-f]{2}))"};
        for (auto b = std::sregex_iterator(list.begin(), list.end(), byte);
             b != std::sregex_iterator(); ++b) {
            bytes.push_back(static_cast<u8>(std::stoul((*b)[1], nullptr, 16)));
        }
    }
    return bytes;
}

} // namespace ZyrnTest
