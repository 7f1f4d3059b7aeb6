// The library's environment switches: one static accessor each, read from its
// variable on first use and kept for the life of the process.
#pragma once

#include <cstdlib>

class EmulatorSettingsImpl {
public:
    // ZYRN_DUMP_SHADERS: write shader and IR dumps under the shader directory.
    // Off when unset.
    static bool IsDumpShaders() {
        static const bool value = ReadSwitch("ZYRN_DUMP_SHADERS");
        return value;
    }

private:
    // On when the variable's first character is 1, y or t (lower case only).
    static bool ReadSwitch(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
    }
};
