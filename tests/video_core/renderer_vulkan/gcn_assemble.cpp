/*
 * Pipes the source through llvm-mc-14 in a shell and gathers the bytes from its encoding comments,
 * in order, into 32-bit words. A pipe that doesn't open, an error message or a nonzero exit status
 * gives an empty result.
 */
#include "gcn_assemble.h"

#include <cstdio>
#include <cstring>
#include <regex>

#include <fmt/format.h>

namespace ZyrnTest {

std::vector<u32> AssembleGcn(const std::string& source) {
    const std::string command = fmt::format(
        "printf '%s\\n' '{}' | llvm-mc-14 -arch=amdgcn -mcpu=bonaire -show-encoding 2>&1",
        source);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    static const std::regex byte_pattern{"0x([0-9a-f]{2})"};
    std::vector<u8> bytes;
    bool failed = false;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        failed = failed || std::strstr(line, "error:") != nullptr;
        const char* encoding = std::strstr(line, "encoding: [");
        if (encoding == nullptr) {
            continue;
        }
        // Starts at the mark, so that hex operands printed earlier on the line aren't taken for
        // code bytes.
        const std::string list = encoding;
        for (auto it = std::sregex_iterator(list.begin(), list.end(), byte_pattern);
             it != std::sregex_iterator(); ++it) {
            bytes.push_back(static_cast<u8>(std::stoul((*it)[1], nullptr, 16)));
        }
    }
    if (pclose(pipe) != 0 || failed) {
        return {};
    }
    // On a little-endian host the bytes 00 00 81 bf become 0xbf810000.
    std::vector<u32> words(bytes.size() / sizeof(u32));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(u32));
    return words;
}

} // namespace ZyrnTest
