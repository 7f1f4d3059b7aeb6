// The stand-in game engine: loads libzyrngpu as the real engine would,
// exports the runtime_ symbols it imports, maps guest memory below 2^40,
// forwards memory faults to the library and drives console functions from
// named scenarios. It runs no game code.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine_state.h"
#include "guest_memory.h"
#include "shim/zyrngpu.h"

namespace {

constexpr u64 GuestBase = 0x10'0000'0000; // 64 GiB, inside the usable range
constexpr u64 GuestBytes = 64ull << 20;
constexpr s32 WindowWidth = 1280;
constexpr s32 WindowHeight = 720;
constexpr u32 SdkVersion = 0x05050001;

// Brings the library up as the engine does at game start.
void StartLibrary() {
    if (!StandinEngine::MapGuest(GuestBase, GuestBytes, true)) {
        std::fprintf(stderr, "engine: cannot map guest memory\n");
        std::exit(1);
    }
    StandinEngine::InstallFaultHandler();
    const zyrngpu_init_info info{"Skarvald III: Remastered", "CUSA10000", nullptr, SdkVersion, 0,
                                 WindowWidth, WindowHeight};
    zyrngpu_init(&info);
    zyrngpu_register_kernel();
}

// Opens the window, reports the console functions registered so far and
// checks that an identifier nobody registered does not resolve.
int Smoke() {
    StartLibrary();
    std::printf("engine: %u console functions registered\n", zyrngpu_symbol_count());
    if (zyrngpu_resolve("unknownNID0#libkernel#libkernel") != nullptr) {
        std::printf("engine: an unregistered identifier resolved\n");
        return 1;
    }
    std::printf("engine: smoke scenario passed\n");
    return 0;
}

struct Scenario {
    std::string_view name;
    int (*run)();
};

constexpr std::array<Scenario, 1> Scenarios{{
    {"smoke", Smoke},
}};

} // namespace

int main(int argc, char** argv) {
    const std::string_view wanted = argc > 1 ? argv[1] : "";
    for (const Scenario& scenario : Scenarios) {
        if (scenario.name == wanted) {
            const int status = scenario.run();
            std::fflush(stdout);
            // The library's threads keep running until the process ends; like
            // the real engine, end without tearing the library down.
            std::_Exit(status);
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
