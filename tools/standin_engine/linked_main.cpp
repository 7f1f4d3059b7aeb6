// The stand-in engine's scenarios that reach inside the library, linked with
// its objects. They join zyrn-standin-engine once a rasterizer attaches at
// start-up.
#include <array>
#include <cstdio>
#include <string_view>

#include "scenarios.h"

namespace {

struct Scenario {
    std::string_view name;
    int (*run)();
};

constexpr std::array<Scenario, 2> Scenarios{{
    {"pagewatch", StandinEngine::PageWatch},
    {"coherence", StandinEngine::Coherence},
}};

} // namespace

int main(int argc, char** argv) {
    const std::string_view wanted = argc > 1 ? argv[1] : "";
    for (const Scenario& scenario : Scenarios) {
        if (scenario.name == wanted) {
            return scenario.run();
        }
    }
    std::fprintf(stderr, "usage: %s SCENARIO\nscenarios:", argv[0]);
    for (const Scenario& scenario : Scenarios) {
        std::fprintf(stderr, " %.*s", static_cast<int>(scenario.name.size()),
                     scenario.name.data());
    }
    std::fprintf(stderr, "\n");
    return 2;
}
