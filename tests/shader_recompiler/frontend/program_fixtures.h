// The assembled test programs of programs.s (program_fixtures.txt).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "support/tree_paths.h"

namespace ZyrnTest {

// The words of the named program; fails the test when it is missing.
inline std::vector<u32> ProgramWords(const std::string& name) {
    const std::string path =
        ZyrnTest::SourcePath("tests/shader_recompiler/frontend/program_fixtures.txt");
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with(name + " | ")) {
            std::istringstream words(line.substr(name.size() + 3));
            std::vector<u32> code;
            for (u32 word; words >> std::hex >> word;) {
                code.push_back(word);
            }
            return code;
        }
    }
    ADD_FAILURE() << "no program " << name << " in " << path;
    return {};
}

} // namespace ZyrnTest
