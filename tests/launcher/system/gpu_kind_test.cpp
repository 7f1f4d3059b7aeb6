/*
 * Puts a fake lspci on the search path and checks what the two GPU questions make of its output:
 * whether Intel and AMD graphics are both present, and whether there is an NVIDIA GPU.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "system/gpu_kind.h"

namespace {

using LauncherTest::FakeTools;
using LauncherTest::ScopedPath;

constexpr const char* IntelLine =
    "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630 (rev 02)\n";
// The first line is a controller line without a vendor, so the answer has to come from the second.
constexpr const char* AmdLine =
    "03:00.0 Display controller: x\n"
    "03:00.0 VGA compatible controller: Advanced Micro Devices, Inc. [AMD/ATI] Navi 23\n";
constexpr const char* NvidiaLine = "01:00.0 3D controller: NVIDIA Corporation GA107M\n";

struct KindCase {
    const char* what;
    // An empty string would be a different case: a tool that runs and prints nothing.
    std::optional<std::string> lspci; // nothing: not installed
    // With a status other than zero the output must be ignored, even if it names all three
    // vendors.
    int status;
    bool hybrid;
    bool nvidia;
};

// Intel with NVIDIA does not count as hybrid here. The two vendors of a hybrid pair may stand on
// separate lines or share one.
TEST(GpuKind, ReadsTheControllerLinesOfLspci) {
    const std::vector<KindCase> cases{
        {"Intel and AMD", (std::string{IntelLine} + AmdLine), 0, true, false},
        // "ati" inside "corporation" and "compatible" names no AMD GPU.
        {"Intel alone", IntelLine, 0, false, false},
        {"AMD alone", AmdLine, 0, false, false},
        {"Intel and an ATI word",
         std::string{IntelLine} + "01:00.0 VGA compatible controller: ATI Technologies Inc RV730\n",
         0, true, false},
        {"both on one line", "00:02.0 3D controller: Intel-AMD Combo\n", 0, true, false},
        {"ati joined to letters", "00:02.0 3D controller: Intel Gratin atix\n", 0, false, false},
        {"NVIDIA alone", NvidiaLine, 0, false, true},
        {"NVIDIA and Intel", (std::string{IntelLine} + NvidiaLine), 0, false, true},
        {"NVIDIA named by no controller line", "00:1f.3 Audio device: NVIDIA Corporation\n", 0,
         false, false},
        {"lspci failing", (std::string{IntelLine} + AmdLine + NvidiaLine), 1, false, false},
        {"no lspci", std::nullopt, 0, false, false},
    };
    for (const KindCase& test : cases) {
        SCOPED_TRACE(test.what);
        FakeTools tools;
        // Created after the tools and so destroyed before them, while the folder it points to
        // still has its owner.
        ScopedPath path{tools.Bin().string()};
        if (test.lspci) {
            tools.Add("lspci", *test.lspci, test.status);
        }
        EXPECT_EQ(Launcher::system::has_hybrid_gpu(), test.hybrid);
        EXPECT_EQ(Launcher::system::has_nvidia_gpu(), test.nvidia);
    }
}

} // namespace
