// The stand-in game engine: loads libzyrngpu as the real engine would,
// exports the runtime_ symbols it imports, maps guest memory below 2^40,
// forwards memory faults to the library and drives console functions from
// named scenarios, or plays the engine the launcher starts (launcher_mode.h).
// It runs no game code.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "console_calls.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "launcher_mode.h"
#include "scenarios.h"
#include "shim/zyrngpu.h"

namespace StandinEngine {

constexpr u64 GuestBytes = 64ull << 20;
constexpr s32 WindowWidth = 1280;
constexpr s32 WindowHeight = 720;
constexpr u32 SdkVersion = 0x05050001;

// Brings the library up as the engine does at game start.
void StartLibrary() {
    if (!StandinEngine::MapGuest(StandinEngine::GuestBase, GuestBytes, true)) {
        std::fprintf(stderr, "engine: cannot map guest memory\n");
        std::exit(1);
    }
    StandinEngine::InstallFaultHandler();
    const zyrngpu_init_info info{"Skarvald III: Remastered", "CUSA10000", nullptr, SdkVersion, 0,
                                 WindowWidth, WindowHeight};
    zyrngpu_init(&info);
    zyrngpu_register_kernel();
}

} // namespace StandinEngine

namespace {

using StandinEngine::GameEvent;
using StandinEngine::Resolve;
using StandinEngine::StartLibrary;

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

// The console's event-queue identifiers and the calls the game makes with them.
constexpr std::array<const char*, 17> EventQueueNids{
    "nh2IFMgKTv8", "RW-GEfpnsqg", "D0OdFMjp46I", "jpFjmgAC5AE", "fzyMKs9kim0", "vz+pg2zdopI",
    "4R6-OvI2cEA", "WDszmSbWuDk", "R74tt43xP6k", "J+LF6LwObXU", "57ZK+ODEXWY", "YWQFUyXIVdU",
    "F6e0kwo4cnk", "LJDwdSNTnDg", "mJ7aghmgvfc", "23CPPI1tyBY", "kwGyyjohI50"};

// Resolves every event-queue identifier, then plays a game that waits on a
// queue for a user event and for a timer.
int EventQueues() {
    StartLibrary();
    for (const char* nid : EventQueueNids) {
        if (zyrngpu_resolve(nid) == nullptr) {
            std::printf("engine: %s does not resolve\n", nid);
            return 1;
        }
    }
    using Create = s32 (*)(s64*, const char*);
    using UserEvent = s32 (*)(s64, int);
    using Trigger = s32 (*)(s64, int, void*);
    using AddTimer = s32 (*)(s64, int, u32, void*);
    using Wait = s32 (*)(s64, GameEvent*, int, int*, u32*);
    using Delete = s32 (*)(s64);
    s64 queue = 0;
    int marker = 0;
    GameEvent events[2]{};
    int count = 0;
    u32 timeout_us = 1'000'000;
    const bool ok =
        Resolve<Create>("D0OdFMjp46I")(&queue, "engine queue") == 0 &&
        Resolve<UserEvent>("4R6-OvI2cEA")(queue, 1) == 0 &&
        Resolve<Trigger>("F6e0kwo4cnk")(queue, 1, &marker) == 0 &&
        Resolve<Wait>("fzyMKs9kim0")(queue, events, 2, &count, &timeout_us) == 0 && count == 1 &&
        events[0].udata == &marker &&
        Resolve<AddTimer>("57ZK+ODEXWY")(queue, 2, 5'000, nullptr) == 0 &&
        Resolve<UserEvent>("LJDwdSNTnDg")(queue, 1) == 0 && // deletes the user event
        Resolve<Wait>("fzyMKs9kim0")(queue, events, 2, &count, &timeout_us) == 0 && count == 1 &&
        events[0].ident == 2 && Resolve<Delete>("jpFjmgAC5AE")(queue) == 0;
    std::printf("engine: event queues %s\n", ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

// A scenario takes the command line's words after its name.
using Args = std::span<char* const>;

struct Scenario {
    std::string_view name;
    int (*run)(Args args);
};

// Scenarios without options take none.
template <int (*Run)()>
int WithoutOptions(Args args) {
    if (!args.empty()) {
        std::fprintf(stderr, "engine: this scenario takes no options\n");
        return 2;
    }
    return Run();
}

constexpr std::array<Scenario, 8> Scenarios{{
    {"smoke", WithoutOptions<Smoke>},
    {"equeue", WithoutOptions<EventQueues>},
    {"gnm", WithoutOptions<StandinEngine::GnmDriver>},
    {"frame", WithoutOptions<StandinEngine::Frame>},
    {"input", WithoutOptions<StandinEngine::Input>},
    {"videoout", WithoutOptions<StandinEngine::VideoOut>},
    {"textures", StandinEngine::Textures},
    {"overlay", WithoutOptions<StandinEngine::Overlay>},
}};

} // namespace

int main(int argc, char** argv) {
    if (StandinEngine::IsLauncherCommandLine(argc, argv)) {
        StandinEngine::RunLauncherMode(argc, argv);
    }
    const std::string_view wanted = argc > 1 ? argv[1] : "";
    for (const Scenario& scenario : Scenarios) {
        if (scenario.name == wanted) {
            const int status = scenario.run(Args{argv + 2, static_cast<std::size_t>(argc - 2)});
            std::fflush(stdout);
            // The library's threads keep running until the process ends; like
            // the real engine, end without tearing the library down.
            std::_Exit(status);
        }
    }
    std::fprintf(stderr, "usage: %s SCENARIO [OPTIONS]\nscenarios:", argv[0]);
    for (const Scenario& scenario : Scenarios) {
        std::fprintf(stderr, " %.*s", static_cast<int>(scenario.name.size()),
                     scenario.name.data());
    }
    std::fprintf(stderr, "\n");
    return 2;
}
