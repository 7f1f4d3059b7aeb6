// Preloaded into the stand-in engine in place of the input library's
// replacement of ImGui::ProgressBar: like it, this one draws nothing; it also
// counts its calls, which the engine's overlay scenario reads through
// zyrn_test_progress_bar_calls.
#include <atomic>

#include <imgui.h>

namespace {

std::atomic<unsigned> calls{0};

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned zyrn_test_progress_bar_calls() {
    return calls.load();
}

void ImGui::ProgressBar(float, const ImVec2&, const char*) {
    calls.fetch_add(1);
}
