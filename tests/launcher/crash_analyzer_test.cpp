/*
 * Feeds log texts and exit codes to analyze_crash_log and checks which diagnosis comes back, with
 * its title, description, solution and excerpt. The helpers missing_library_name and
 * context_around are also tested directly. Hand-written tables and cases pin down rule order, case
 * sensitivity, the window of the last 100 lines and the cutting of excerpts. The last test then
 * compares the same three functions with a Python model on thousands of generated logs.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crash_analyzer/crash_analyzer.h"
#include "platform/child_process.h"
#include "support/tree_paths.h"

namespace {

using Launcher::crash_analyzer::analyze_crash_log;
using Launcher::crash_analyzer::context_around;
using Launcher::crash_analyzer::missing_library_name;

// Lines "line 1" to "line <count>", each with its line feed.
std::string NumberedLines(int first, int last) {
    // Both ends are included, so NumberedLines(2, 100) gives 99 lines; a first above last gives an
    // empty string.
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

// Reduces a diagnosis to its title, with "(none)" for no diagnosis, so that a comparison needs no
// check of the optional first and a failure still prints something readable.
std::string TitleOf(std::string_view log, std::int32_t exit_code) {
    const auto diagnosis = analyze_crash_log(log, exit_code);
    return diagnosis ? diagnosis->title : "(none)";
}

// One case per catalogue rule, each found by a fragment of its title.
TEST(CrashAnalyzer, EachRuleHoldsOnItsOwnSignature) {
    // Rows with text and exit code 0 show that the text alone is enough for their rule. The rows
    // with an empty log or "all fine" show the opposite: there the code alone (127, 11 or 3) picks
    // the diagnosis.
    const struct {
        std::string_view log;
        std::int32_t exit_code;
        std::string_view title_part;
    } cases[] = {
        {"lsfg-vk: loaded\nshader DLL does not exist\n", 0, "(lsfg-vk / Lossless Scaling)"},
        {"[lsfg-vk] ErrorInitializationFailed", 1, "(lsfg-vk / Lossless Scaling)"},
        {"patch at 0x2000003 applied\n", 0, "Uyumsuz EBOOT Çözünürlük Yaması"},
        {"fault at 0x2de2d2\n", 139, "(0x2de2d2)"},
        {"fault at 0x2c54b2\n", 139, "(0x2c54b2)"},
        {"Device lost during submit\n", 1, "Vulkan Grafik Teslimat Hatası"},
        {"MESA-INTEL: warning\nDepthStencilAttachment unsupported\n", 1, "Haswell / Eski iGPU"},
        {"vk_swapchain.cpp:88 create failed\n", 1, "Vulkan Swapchain"},
        {"dmem out of memory\n", 1, "Bellek / VRAM Yetersizliği"},
        {"VK_ERROR_DEVICE_LOST\n", 1, "GPU Sürücüsü Yanıt Vermeyi Kesti"},
        {"Unimplemented PM4 type 3 opcode\n", 1, "PM4 / Liverpool"},
        {"stale_readback on\n", 0, "Doku (Texture) Okuma Hatası"},
        {"EndRendering\nDispatchRecord\n", 1, "NVIDIA Vulkan Sürücü Çökmesi"},
        {"#0 libnvidia-glcore.so.550\n", 1, "NVIDIA Grafik Sürücüsü Hatası"},
        {"./probe: error while loading shared libraries: libSDL2-2.0.so.0: cannot open", 127,
         "(libSDL2-2.0.so.0)"},
        {"exec: Permission denied\n", 0, "Çalıştırma İzni Reddedildi"},
        {"", 127, "Oyun Motoru Bulunamadı"},
        {"eboot.bin not found\n", 1, "Oyun Dosyaları veya EBOOT"},
        {"undefined symbol: sceFoo\n", 1, "Sembol Çözümleme Hatası"},
        {"Shader compilation failed\n", 1, "Pipeline / Shader Derleme"},
        {"assertion failed: x\n", 0, "Motor Doğrulama Hatası"},
        {"Host fault (signal 11)\n", 0, "Segmentation Fault / Signal 11"},
        {"all fine\n", 11, "Segmentation Fault / Signal 11"},
        {"all fine\n", 3, "(Çıkış Kodu: 3)"},
    };
    for (const auto& [log, exit_code, title_part] : cases) {
        // Looking for a fragment keeps this table independent of the rest of the title; the tests
        // below compare whole titles. A title of "(none)" contains none of the fragments, so a
        // missing diagnosis fails here too.
        EXPECT_NE(TitleOf(log, exit_code).find(title_part), std::string::npos)
            << testing::PrintToString(log) << " exit " << exit_code << " gave "
            << TitleOf(log, exit_code);
    }
}

TEST(CrashAnalyzer, EarlierRuleWins) {
    // This log fits both the memory rule and the SIGSEGV rule, and 139 is a crash code as well;
    // the more telling memory diagnosis has to come first.
    EXPECT_EQ(TitleOf("VK_ERROR_OUT_OF_DEVICE_MEMORY\nSIGSEGV\n", 139),
              "💥 Bellek / VRAM Yetersizliği Algılandı");
    // FlushBarriers beside the driver library selects the narrower NVIDIA diagnosis. Without it,
    // in the next check, the same library and exit code give the general driver diagnosis.
    EXPECT_EQ(TitleOf("libnvidia-glcore\nFlushBarriers\n", 139),
              "💥 NVIDIA Vulkan Sürücü Çökmesi (Dynamic Rendering / VRAM Sınırı)");
    EXPECT_EQ(TitleOf("libnvidia-glcore\n", 139),
              "💥 NVIDIA Grafik Sürücüsü Hatası (libnvidia-glcore)");
    // "Unreachable code" belongs to two diagnoses, and the source file named beside it decides:
    // liverpool.cpp gives the PM4 one, vk_rasterizer.cpp the failed assertion.
    EXPECT_EQ(TitleOf("liverpool.cpp:12\nUnreachable code\n", 1),
              "💥 GPU Komut Akışı (PM4 / Liverpool) Aşım Hatası");
    EXPECT_EQ(TitleOf("vk_rasterizer.cpp:12\nUnreachable code\n", 1),
              "💥 Motor Doğrulama Hatası (Assertion Failed)");
    // Exit code 127 stands in the middle of the order: it beats the mount failure, the undefined
    // symbol and SIGSEGV found in the text, but gives way to "Permission denied" in the next
    // check.
    EXPECT_EQ(TitleOf("Failed to mount /app0\nundefined symbol\nSIGSEGV\n", 127),
              "💥 Oyun Motoru Bulunamadı (Exit Code 127)");
    EXPECT_EQ(TitleOf("Permission denied\n", 127),
              "💥 Çalıştırma İzni Reddedildi (Permission Denied)");
}

TEST(CrashAnalyzer, ExitCodeDecidesWhereNoTextRuleHolds) {
    EXPECT_EQ(analyze_crash_log("game closed normally\n", 0), std::nullopt);
    EXPECT_EQ(analyze_crash_log("", 0), std::nullopt);
    EXPECT_EQ(analyze_crash_log("received sigsegv\n", 0), std::nullopt)
        << "rule texts are case-sensitive";

    // Code 126 is enough for the permission diagnosis even with an empty log, and the excerpt is
    // then empty too.
    const auto denied = analyze_crash_log("", 126);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->title, "💥 Çalıştırma İzni Reddedildi (Permission Denied)");
    EXPECT_EQ(denied->excerpt, "");

    // A code other than 0 that no rule claims, negative ones included, ends in the general
    // diagnosis with the code in its title. Its excerpt keeps the log's own order and drops the
    // last line feed.
    const auto signalled = analyze_crash_log("first\nlast\n", -1);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(signalled->title, "💥 Oyun Beklenmedik Şekilde Kapandı (Çıkış Kodu: -1)");
    EXPECT_EQ(signalled->description,
              "Oyun motoru beklenmeyen bir hata ile kapandı veya sistem tarafından sonlandırıldı.");
    EXPECT_EQ(
        signalled->solution,
        "Sorunun kesin nedenini belirlemek için zyrn_log.txt dosyasının son satırlarını kontrol "
        "edin veya grafik ayarlarını varsayılana sıfırlayın.");
    EXPECT_EQ(signalled->excerpt, "first\nlast");
}

TEST(CrashAnalyzer, TextsWithQuotesAndLineFeedsAreWhole) {
    // Whole solutions are compared here because they contain double quotes, single quotes and a
    // line feed; a text cut or escaped at one of them would still pass a check by fragment.
    const auto layer = analyze_crash_log("lsfg-vk\nFailed to create swapchain\n", 1);
    ASSERT_TRUE(layer);
    EXPECT_EQ(
        layer->solution,
        "Launcher bu hatalı lsfg-vk katmanını otomatik engeller. Manuel olarak "
        "'VK_LOADER_LAYERS_DISABLE=\"*lsfg*\"' ortam değişkenini kullanabilir veya "
        "'~/.config/lsfg-vk/conf.toml' içindeki Lossless.dll dosya yolunu düzeltebilirsiniz.");
    const auto nvidia = analyze_crash_log("libnvidia-glcore 0x108\n", 1);
    ASSERT_TRUE(nvidia);
    EXPECT_EQ(
        nvidia->solution,
        "1. Launcher üzerinden 'Doku Havuzu (VRAM GC)' ayarını 5120 MB veya 4096 MB olarak seçin "
        "(8 GB kartlar için güvenli sınır).\n2. Launcher v2.0 güncellemesiyle anlık geri okuma "
        "senkronizasyonu ve otomatik taşma koruması devrededir. Oyunu tekrar başlatabilirsiniz.");
}

TEST(CrashAnalyzer, MissingLibraryNameFillsTitleAndDescription) {
    // The same name has to appear in both the title and the description, without the colon that
    // follows it in the loader's message.
    const auto diagnosis = analyze_crash_log("start\n./bin/zyrn-probe: error while loading shared "
                                             "libraries: libvulkan.so.1: cannot open shared "
                                             "object file: No such file or directory\n",
                                             127);
    ASSERT_TRUE(diagnosis);
    EXPECT_EQ(diagnosis->title, "💥 Eksik Dinamik Kütüphane Algılandı (libvulkan.so.1)");
    EXPECT_EQ(
        diagnosis->description,
        "Oyun motoru başlatılırken sistemde veya 'bin/lib' dizininde 'libvulkan.so.1' kütüphanesi "
        "bulunamadığı için çalıştırılamadı.");

    // This line has the rule's text but no word with ".so" in it. The rule still holds, and the
    // title carries a placeholder instead of a name.
    const auto unknown = analyze_crash_log("dlopen: libfoo cannot open shared object file\n", 1);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->title, "💥 Eksik Dinamik Kütüphane Algılandı (Bilinmeyen Kütüphane)");
}

TEST(CrashAnalyzer, LibraryNameComesFromTheFirstLineThatNamesOne) {
    // A name is taken in two ways: between the loader's phrase and the next colon, or after a
    // colon and directly before " cannot open shared object file". In the third row the first way
    // finds nothing but spaces, so the second way yields libz.so.1; in the fourth a colon behind
    // the name defeats that too. A name must end in ".so" or go on with a dot, so libGL.so.1.7.0
    // counts and libGL.sox does not.
    const struct {
        std::string_view text;
        std::optional<std::string> name;
    } cases[] = {
        {"x: error while loading shared libraries: libvulkan.so.1: cannot open", "libvulkan.so.1"},
        {"error while loading shared libraries:\u00a0libz.so.1 \t: no", "libz.so.1"},
        {"error while loading shared libraries:   : libz.so.1 cannot open shared object file",
         "libz.so.1"},
        {"error while loading shared libraries:   : libz.so.1: cannot open shared object file",
         std::nullopt},
        {"error while loading shared libraries: no colon here", std::nullopt},
        {"dlopen failed: libGL.so cannot open shared object file", "libGL.so"},
        {"dlopen failed: libGL.so: cannot open shared object file", std::nullopt},
        {"dlopen failed: libGL.so.1.7.0 cannot open shared object file", "libGL.so.1.7.0"},
        {"dlopen failed: libGL.sox cannot open shared object file", std::nullopt},
        {"no colon libGL.so cannot open shared object file", std::nullopt},
        {"a.so: x\nfailed: libone.so cannot open shared object file\nfailed: libtwo.so cannot open "
         "shared object file",
         "libone.so"},
        {"failed: nothing cannot open shared object file\nerror while loading shared libraries: "
         "libtwo.so.2: x",
         "libtwo.so.2"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(missing_library_name(text), name) << text;
    }
}

TEST(CrashAnalyzer, OnlyTheLastHundredLinesCount) {
    std::string log = NumberedLines(1, 149) + "SIGSEGV here\n" + NumberedLines(151, 300);
    EXPECT_EQ(analyze_crash_log(log, 0), std::nullopt);

    const auto missing = analyze_crash_log(NumberedLines(1, 120), 127);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->excerpt,
              "line 21\nline 22\nline 23\nline 24\nline 25\nline 26\nline 27\nline 28\n"
              "line 29\nline 30");

    // Carriage returns before line feeds go; a last line without its feed
    // still counts; the window begins at line 2 of 101.
    const auto crlf = analyze_crash_log("SIGSEGV\r\n" + NumberedLines(2, 100) + "line 101", 1);
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->title, "💥 Oyun Beklenmedik Şekilde Kapandı (Çıkış Kodu: 1)");
    EXPECT_EQ(crlf->excerpt.substr(0, 15), "line 2\nline 3\nl");
}

TEST(CrashAnalyzer, ExcerptNeedleIgnoresCase) {
    // The capital D keeps the text rule from matching, so code 126 picks the diagnosis. The search
    // for the excerpt ignores case and still finds the line, giving two lines before it and three
    // after.
    const auto denied = analyze_crash_log("a\nb\nc\nd\nexec: Permission Denied\ne\nf\ng\nh\n", 126);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->excerpt, "c\nd\nexec: Permission Denied\ne\nf\ng");
}

TEST(CrashAnalyzer, ContextAroundClipsAtBothEndsAndFallsBackToTheNewestLines) {
    const std::string text =
        "one MATCH\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten match";
    // Two lines before and three after the first match are kept. "match" occurs in the first and
    // the last line, and the first one wins, with nothing before it to show.
    EXPECT_EQ(context_around(text, "match"), "one MATCH\ntwo\nthree\nfour");
    EXPECT_EQ(context_around(text, "TEN"), "eight\nnine\nten match");
    EXPECT_EQ(context_around(text, "four"), "two\nthree\nfour\nfive\nsix\nseven");
    // Without a match the result is the newest eight lines, newest first: "ten match" down to
    // "three", leaving out the two oldest. A final line feed does not count as an empty line, as
    // the next check shows.
    EXPECT_EQ(context_around(text, "absent"),
              "ten match\nnine\neight\nseven\nsix\nfive\nfour\nthree");
    EXPECT_EQ(context_around("a\nb\n", "absent"), "b\na");
    EXPECT_EQ(context_around("", "absent"), "");
    // The lower case of İ is an i followed by a combining dot, which is longer in UTF-8. ASCII
    // folding, or matching by equal byte length, would miss this line.
    EXPECT_EQ(context_around("x\nİSTANBUL\ny", "i̇stanbul"), "x\nİSTANBUL\ny");
}

// The Python model, written from the catalogue's description, generates logs
// of 0 to 300 lines with random mixes of rule texts, near misses, loader
// lines, carriage returns and non-ASCII text, with the exit codes the game
// can end with, and says what each should give.
TEST(CrashAnalyzer, AgreesWithItsPythonModelOnGeneratedLogs) {
    constexpr int Cases = 4000;
    // The seed is fixed, so a failing case number names the same log on the next run.
    const auto output = Launcher::Platform::RunCaptured(Launcher::Platform::Command{
        .program = "python3",
        .args = {ZyrnTest::SourcePath("tests/launcher/crash_analyzer_model.py"), "--seed", "26",
                 "--cases", std::to_string(Cases)},
    });
    ASSERT_TRUE(output.Success()) << output.start_error.message() << output.stderr_text;
    std::istringstream cases{output.stdout_text};
    int compared = 0;
    // The loop stops after the first failing case, so that one difference does not print thousands
    // of logs. The count then usually falls short as well, and the check after the loop fails with
    // it.
    for (std::string line; std::getline(cases, line) && !HasFailure(); ++compared) {
        const auto expected = nlohmann::json::parse(line);
        const std::string log = expected["log"];
        const std::int32_t exit_code = expected["exit_code"];
        SCOPED_TRACE(testing::Message() << "case " << compared << ", exit code " << exit_code
                                        << ", log " << testing::PrintToString(log));
        const auto diagnosis = analyze_crash_log(log, exit_code);
        if (expected["diagnosis"].is_null()) {
            // The message is built only when the comparison fails, and the optional then holds a
            // diagnosis whose title can be read.
            EXPECT_EQ(diagnosis, std::nullopt) << diagnosis->title;
        } else {
            ASSERT_TRUE(diagnosis) << "rule " << expected["rule"];
            EXPECT_EQ(diagnosis->title, expected["diagnosis"]["title"]);
            EXPECT_EQ(diagnosis->description, expected["diagnosis"]["description"]);
            EXPECT_EQ(diagnosis->solution, expected["diagnosis"]["solution"]);
            EXPECT_EQ(diagnosis->excerpt, expected["diagnosis"]["excerpt"]);
        }
        const auto& library = expected["library_name"];
        // The name is searched for in the whole log, while the excerpts below are cut from the
        // window that the model supplies; an error in choosing the window therefore shows up in
        // the diagnosis and not in these checks.
        EXPECT_EQ(missing_library_name(log),
                  library.is_null() ? std::nullopt : std::optional<std::string>{library});
        for (const auto& context : expected["contexts"]) {
            EXPECT_EQ(context_around(expected["window"].get<std::string>(),
                                     context["needle"].get<std::string>()),
                      context["excerpt"])
                << "needle " << context["needle"];
        }
    }
    EXPECT_EQ(compared, Cases) << "every generated case was read";
}

} // namespace
