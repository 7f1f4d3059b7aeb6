/*
 * Turns the tail of a crash log and an exit code into one diagnosis. analyze_crash_log cuts the
 * log to its last lines, joins them into one window and tries the catalogue's rules on it in
 * order; the first that holds supplies the texts and says how the excerpt is cut. Order therefore
 * carries meaning: a narrow rule must stand before a broader one that would also hold. The rules
 * are constant data, so a new kind of crash needs a new entry at the right place, not new control
 * flow.
 */
#include "crash_analyzer/crash_analyzer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "text/unicode.h"

namespace Launcher::crash_analyzer {
namespace {

// Rules see nothing older than this, so a marker further back in the log cannot decide the
// diagnosis.
constexpr std::size_t WindowLines = 100;
// With ContextAfter this gives an excerpt of at most six lines: two before the match, the match
// itself and three after it.
constexpr std::size_t ContextBefore = 2;
constexpr std::size_t ContextAfter = 3;
constexpr std::size_t FallbackContextLines = 8;
// Stands in for the library name when the loader rule holds but no name can be read from the log.
constexpr std::string_view UnknownLibrary = "Bilinmeyen Kütüphane";

// Shared by the catalogue's library rule and missing_library_name, so that detecting the message
// and reading the name from it stay in step.
constexpr std::string_view LoaderMarker = "error while loading shared libraries:";
constexpr std::string_view OpenFailureMarker = "cannot open shared object file";

// What a rule looks at: the window joined with line feeds, and the exit code.
struct Evidence {
    // Borrowed: the joined string in analyze_crash_log must outlive this record.
    std::string_view window;
    std::int32_t exit_code;

    // The search is case-sensitive, unlike the one in context_around. A rule that should accept
    // two spellings has to list both.
    bool Contains(std::string_view text) const {
        return window.find(text) != std::string_view::npos;
    }
    bool ContainsAny(std::initializer_list<std::string_view> texts) const {
        return std::ranges::any_of(texts, [this](std::string_view text) { return Contains(text); });
    }
};

// Where a diagnosis takes its log lines from: the lines around a needle, or
// the window's first lines.
struct Excerpt {
    std::string_view needle;
    // Zero means "use the needle", so FirstLines(0) would not give an empty excerpt; it would
    // search for an empty needle.
    std::size_t first_lines = 0;
};
constexpr Excerpt Around(std::string_view needle) {
    return {needle, 0};
}
constexpr Excerpt FirstLines(std::size_t count) {
    return {{}, count};
}

// What replaces the "{}" of a rule's title and description.
enum class Fill { Nothing, LibraryName, ExitCode };

struct Rule {
    // A plain function pointer is enough because the rules' lambdas capture nothing, and it lets
    // the whole catalogue be a compile-time constant.
    bool (*holds)(const Evidence&);
    std::string_view title;
    std::string_view description;
    std::string_view solution;
    Excerpt excerpt;
    // Only a rule with "{}" in its title or description needs to set this. `solution` is copied
    // unfilled, so a "{}" there would be shown literally.
    Fill fill = Fill::Nothing;
};

// Tested in this order; the first rule that holds gives the diagnosis.
constexpr Rule Catalogue[] = {
    {[](const Evidence& e) {
         // The layer's name alone is not enough; one of the failure texts must be in the window
         // too. This rule must precede the general swapchain rule, which also holds on "Failed to
         // create swapchain" and would hide the layer as the cause.
         return e.Contains("lsfg-vk") &&
                e.ContainsAny({"shader DLL does not exist", "Failed to create swapchain",
                               "ErrorInitializationFailed"});
     },
     "💥 Hatalı Vulkan Katmanı Algılandı (lsfg-vk / Lossless Scaling)",
     "Sisteminizde kurulu harici 'lsfg-vk' Vulkan katmanı, Lossless Scaling shader DLL dosyasını "
     "bulamadığı için ekran penceresini (swapchain) kilitledi ve oyunu çökertti.",
     "Launcher bu hatalı lsfg-vk katmanını otomatik engeller. Manuel olarak "
     "'VK_LOADER_LAYERS_DISABLE=\"*lsfg*\"' ortam değişkenini kullanabilir veya "
     "'~/.config/lsfg-vk/conf.toml' içindeki Lossless.dll dosya yolunu düzeltebilirsiniz.",
     Around("lsfg-vk")},
    {[](const Evidence& e) { return e.ContainsAny({"0x1f0b3a", "0x2000003"}); },
     "💥 Uyumsuz EBOOT Çözünürlük Yaması Algılandı",
     "Oyunun eski XML tabanlı çözünürlük yaması eboot ikili kodunu bozduğu için motor "
     "başlatılırken çöktü.",
     "Launcher'ın yeni sürümü çözünürlük ölçeklemeyi GPU kütüphanesi (FSR 1.0) üzerinden "
     "donanımsal yapar. Launcher'ı güncelleyin.",
     Around("0x1f0b3a")},
    {[](const Evidence& e) { return e.Contains("0x2de2d2"); },
     "💥 Büyü / Savaş Olay Havuzu Çökmesi Algılandı (0x2de2d2)",
     "Büyü kullanırken veya yoğun savaş sahnelerinde oyun motorunun olay düğüm havuzu (128 "
     "eleman) tükendiği için boş bellek adresi (0x10) referans alınarak çöktü.",
     "v1.7 sürümündeki evrensel bellek havuzu genişletmesi ve NULL koruması bu sorunu çözer. "
     "Launcher'ı güncelleyip oyunu tekrar başlatın.",
     Around("0x2de2d2")},
    {[](const Evidence& e) { return e.Contains("0x2c54b2"); },
     "💥 Giriş İntrosu / Sahne Geçiş Çökmesi Algılandı (0x2c54b2)",
     "Oyun motorunun olay havuzu (128 eleman) yüksek kare hızında veya introyu geçerken tükendiği "
     "için boş bellek adresi (0x10) referans alınarak çöktü.",
     "v1.7 sürümündeki 'Bug Fix - Intro Crash Fix' yaması havuzu 2048'e çıkarıp otomatik "
     "genişletme ve güvenli NULL kontrolü ekler. Launcher'ı güncelleyip oyunu tekrar başlatın.",
     Around("0x2c54b2")},
    {[](const Evidence& e) {
         // Stands before the rule for VK_ERROR_DEVICE_LOST, so a log with both texts is reported
         // as a failed submission. If only "Device lost during submit" matched and no line has
         // "SubmitExecution", the excerpt falls back to the window's last lines.
         return e.ContainsAny(
             {"vk_scheduler.cpp:465 SubmitExecution", "Device lost during submit"});
     },
     "💥 Vulkan Grafik Teslimat Hatası (Device Lost)",
     "Vulkan grafik komutları GPU'ya teslim edilirken sürücü zaman aşımına uğradı veya "
     "ölçekleyici (Upscaler/FSR) çakışması yaşandı.",
     "v1.7 sürümünde Native 1080p ve çözünürlük ölçekleyici ortam değişkenleri düzeltilmiştir. "
     "Launcher'ı güncelleyip grafik profilini 'Dengeli (Native 1080p)' seçeneğine ayarlayarak "
     "oyunu başlatın.",
     Around("SubmitExecution")},
    {[](const Evidence& e) {
         // Either the Haswell message by itself, or both other texts together: "MESA-INTEL"
         // without "DepthStencilAttachment" does not make the rule hold.
         return e.Contains("Haswell Vulkan support is incomplete") ||
                (e.Contains("MESA-INTEL") && e.Contains("DepthStencilAttachment"));
     },
     "⚠️ Uyumsuz Dahili Intel GPU (Haswell / Eski iGPU)",
     "Oyun, modern Vulkan özelliklerini desteklemeyen eski Intel Haswell dahili ekran kartında "
     "çalıştırılmış. Harici 2GB ekran kartınız (NVIDIA/AMD) devreye girmemiş.",
     "Launcher harici GPU'yu otomatik seçmeye çalışır. Manuel başlatmak için NVIDIA'da 'prime-run "
     "./zyrn-launcher' veya '__NV_PRIME_RENDER_OFFLOAD=1 __GLX_VENDOR_LIBRARY_NAME=nvidia "
     "./zyrn-launcher', AMD'de 'DRI_PRIME=1 ./zyrn-launcher' komutunu kullanın.",
     Around("Haswell")},
    {[](const Evidence& e) {
         // Reached only when the lsfg-vk rule did not hold. Both texts contain the needle
         // "swapchain", so the excerpt finds a line, though possibly an earlier one that also
         // mentions it.
         return e.ContainsAny({"Failed to create swapchain", "vk_swapchain.cpp"});
     },
     "💥 Vulkan Swapchain (Görüntü Çıkışı) Başlatılamadı",
     "Grafik kartı sürücüsü veya araya giren harici bir Vulkan katmanı oyunun pencere/ekran "
     "yüzeyini oluşturmasını engelledi.",
     "Harici Vulkan katmanlarını kapatın, GPU sürücülerinizi güncelleyin ve tam ekran modunu "
     "pencereli moda alarak tekrar deneyin.",
     Around("swapchain")},
    {[](const Evidence& e) {
         // "Out of memory" does not cover "dmem out of memory", because the capital letter
         // differs.
         return e.ContainsAny(
             {"VK_ERROR_OUT_OF_DEVICE_MEMORY", "Out of memory", "dmem out of memory"});
     },
     "💥 Bellek / VRAM Yetersizliği Algılandı",
     "Ekran kartının grafik belleği (VRAM) veya misafir sistem belleği tükendiği için oyun çöktü.",
     "Launcher üzerinden 'Doku Havuzu (VRAM GC)' bütçesini 4096 MB seviyesine düşürün ve arka "
     "plandaki uygulamaları kapatın.",
     Around("OUT_OF_DEVICE_MEMORY")},
    {[](const Evidence& e) { return e.Contains("VK_ERROR_DEVICE_LOST"); },
     "💥 GPU Sürücüsü Yanıt Vermeyi Kesti (Device Lost)",
     "Vulkan grafik katmanı ekran kartıyla bağlantısını kaybetti. Aşırı yüklenme veya sürücü "
     "kilitlenmesi meydana gelmiş olabilir.",
     "NVIDIA sürücülerinizin güncel olduğundan emin olun ve varsa GPU hız aşırtmasını (overclock) "
     "kapatın.",
     Around("DEVICE_LOST")},
    {[](const Evidence& e) {
         // "Unreachable code" also belongs to the assertion rule further down; together with
         // "liverpool.cpp" it is claimed here first. The && pair is an alternative to the two
         // packet texts, not an extra condition on them.
         return e.ContainsAny(
                    {"packet length exceeds remaining submission size", "Unimplemented PM4"}) ||
                (e.Contains("liverpool.cpp") && e.Contains("Unreachable code"));
     },
     "💥 GPU Komut Akışı (PM4 / Liverpool) Aşım Hatası",
     "GPU komut işlemcisine (Liverpool) iletilen PM4 paket uzunluğu tahsis edilen teslimat "
     "boyutunu aştı. Ara bellek kopyalaması (ZYRN_COPY_GPU_BUFFERS) paket sınırlarında "
     "uyuşmazlığa yol açtı.",
     "Ara GPU bellek kopyalaması güvenli şekilde kapatılmıştır. Oyunu tekrar başlatabilirsiniz.",
     Around("liverpool.cpp")},
    {[](const Evidence& e) {
         // The three texts differ in the case of "readback", but context_around ignores case, so
         // its needle finds each of them.
         return e.ContainsAny({"Readback failed", "stale_readback", "readbackLinearImages failed"});
     },
     "⚠️ Doku (Texture) Okuma Hatası Algılandı",
     "GPU'dan sistem belleğine doku transferi sırasında gecikme veya veri bozulması yaşandı "
     "(Altın sarısı doku hatası belirtisi).",
     "Launcher üzerinde 'Doku Bozulması ve Sararma Önleme (Instant Readbacks)' ve 'Asenkron Geri "
     "Okuma (Önerilen)' seçeneklerinin AÇIK olduğundan emin olun.",
     Around("readback")},
    {[](const Evidence& e) {
         // Needs one text from each group. A log with "libnvidia-glcore" and none of the second
         // group falls to the next rule, which asks for the library name alone; swapping the two
         // rules would make that one take such crashes first.
         return e.ContainsAny({"libnvidia-glcore", "EndRendering"}) &&
                e.ContainsAny({"0x108", "FlushBarriers", "DispatchRecord"});
     },
     "💥 NVIDIA Vulkan Sürücü Çökmesi (Dynamic Rendering / VRAM Sınırı)",
     "NVIDIA Vulkan sürücüsü (libnvidia-glcore), sahne bariyerleri boşaltılırken (FlushBarriers "
     "-> EndRendering) VRAM yetersizliği veya komut senkronizasyonu hatası nedeniyle çöktü (Hata "
     "adresi: 0x108). Bu durum özellikle 8 GB ekran kartlarında doku temizleme bütçesi aşırı "
     "yüksek seçildiğinde veya çoklu iş parçacığı çakışmasında meydana gelir.",
     "1. Launcher üzerinden 'Doku Havuzu (VRAM GC)' ayarını 5120 MB veya 4096 MB olarak seçin (8 "
     "GB kartlar için güvenli sınır).\n2. Launcher v2.0 güncellemesiyle anlık geri okuma "
     "senkronizasyonu ve otomatik taşma koruması devrededir. Oyunu tekrar başlatabilirsiniz.",
     Around("libnvidia-glcore")},
    {[](const Evidence& e) { return e.Contains("libnvidia-glcore"); },
     "💥 NVIDIA Grafik Sürücüsü Hatası (libnvidia-glcore)",
     "NVIDIA Vulkan sürücüsü grafik komutlarını işlerken beklenmedik bir hata ile kapandı.",
     "Ekran kartı sürücünüzün güncel olduğundan emin olun, VRAM GC bütçesini 4096-5120 MB "
     "seviyesine çekin ve arka plandaki diğer GPU uygulamalarını kapatın.",
     Around("libnvidia-glcore")},
    {[](const Evidence& e) { return e.ContainsAny({LoaderMarker, OpenFailureMarker}); },
     "💥 Eksik Dinamik Kütüphane Algılandı ({})",
     "Oyun motoru başlatılırken sistemde veya 'bin/lib' dizininde '{}' kütüphanesi bulunamadığı "
     "için çalıştırılamadı.",
     "Launcher'ın güncel sürümünü (LD_LIBRARY_PATH içeren) kullandığınızdan emin olun. 'bin/lib' "
     "ve 'bin/gpu' dizinlerinde kütüphanelerin mevcut olduğunu kontrol edin veya Launcher'ı "
     "yeniden başlatın.",
     Around("shared libraries"), Fill::LibraryName},
    {[](const Evidence& e) { return e.exit_code == 126 || e.Contains("Permission denied"); },
     "💥 Çalıştırma İzni Reddedildi (Permission Denied)",
     "Oyun motoru ('bin/zyrn-probe' veya 'bin/brenvale-probe') veya kütüphaneleri için çalıştırma "
     "izni (+x) bulunmuyor.",
     "Terminalde 'chmod +x bin/zyrn-probe bin/brenvale-probe zyrn-launcher' komutunu çalıştırarak "
     "gerekli izinleri verin.",
     Around("Permission denied")},
    {[](const Evidence& e) { return e.exit_code == 127; },
     "💥 Oyun Motoru Bulunamadı (Exit Code 127)",
     "Oyun motoru ikili dosyası ('bin/zyrn-probe' veya 'bin/brenvale-probe') belirtilen yolda "
     "bulunamadı veya bağımlılıkları yüklenemedi.",
     "Oyun motoru dosyalarının 'bin/' klasöründe eksiksiz mevcut olduğunu kontrol edin veya "
     "Launcher üzerinden motoru yeniden indirin.",
     FirstLines(10)},
    {[](const Evidence& e) {
         // The needle "mount" fits the first text only. For the eboot.bin texts the excerpt is the
         // window's last lines, unless some line happens to contain "mount".
         return e.ContainsAny(
             {"Failed to mount", "eboot.bin: No such file", "eboot.bin not found"});
     },
     "💥 Oyun Dosyaları veya EBOOT Okunamadı",
     "Oyunun ana veri klasörü (CUSA10000) veya eboot.bin dosyası bulunamadı ya da açılamadı.",
     "Launcher ayarlarından CUSA10000 oyun dizininin doğru seçildiğinden ve eboot.bin dosyasının "
     "klasörde bulunduğundan emin olun.",
     Around("mount")},
    {[](const Evidence& e) {
         // The needle "symbol" occurs in the first two texts; a log with only the import message
         // gets the fallback excerpt unless another line mentions a symbol.
         return e.ContainsAny(
             {"symbol lookup error", "undefined symbol", "Failed to resolve import"});
     },
     "💥 Sembol Çözümleme Hatası (Symbol Lookup Error)",
     "Oyun motoru veya kütüphaneler arasında içe aktarılan bir fonksiyon sembolü çözümlenemedi.",
     "Kullanılan motor sürümünün oyun sürümü (CUSA10000) ile tam uyumlu olduğundan emin olun veya "
     "motoru güncelleyin.",
     Around("symbol")},
    {[](const Evidence& e) {
         // The swapchain rule is tested earlier, so an initialisation failure logged along with
         // "Failed to create swapchain" is reported as a swapchain problem.
         return e.ContainsAny({"VK_ERROR_INITIALIZATION_FAILED", "Pipeline compilation failed",
                               "Shader compilation failed"});
     },
     "💥 Vulkan Pipeline / Shader Derleme Hatası",
     "Grafik sürücüsü oyunun grafik boru hattını veya gölgelendiricisini derlerken hata verdi.",
     "Vulkan grafik sürücülerinizin güncel olduğundan emin olun ve shader önbelleğini sıfırlayıp "
     "oyunu tekrar başlatın.",
     Around("Pipeline")},
    {[](const Evidence& e) {
         // Both spellings are listed because Contains respects case; the needle "assert" then
         // finds either one, since context_around does not.
         return e.ContainsAny({"Assertion failed", "assertion failed", "Unreachable code"});
     },
     "💥 Motor Doğrulama Hatası (Assertion Failed)",
     "Oyun motoru veya emülasyon katmanı dahili bir doğrulama kontrolü başarısız olduğu için "
     "durduruldu.",
     "zyrn_log.txt dosyasındaki son hata satırını inceleyin. Grafik ayarlarını varsayılana "
     "sıfırlamayı veya shader önbelleğini temizlemeyi deneyin.",
     Around("assert")},
    {[](const Evidence& e) {
         // 11 is the number of SIGSEGV itself, and 139 is 128 + 11, the way a shell reports a
         // process killed by that signal. The texts are tested as well, so the rule can hold when
         // the exit code is another one. As a broad rule it stands near the end, after those that
         // name a cause.
         return e.ContainsAny({"SIGSEGV", "Host fault (signal 11)"}) || e.exit_code == 11 ||
                e.exit_code == 139;
     },
     "💥 Bellek Erişim Hatası (Segmentation Fault / Signal 11)",
     "Oyun motoru geçersiz bir bellek adresine erişmeye çalıştı ve işletim sistemi tarafından "
     "durduruldu.",
     "Bu hata oyun motorunun belirli bir sahneyi işlerken bellek sınırına ulaşmasından "
     "kaynaklanabilir. VRAM GC bütçesini 4096-5120 MB seviyesine ayarlamayı veya grafik profilini "
     "'Dengeli (Native 1080p)' moduna almayı deneyin.",
     FirstLines(15)},
    {[](const Evidence& e) { return e.exit_code != 0; },
     "💥 Oyun Beklenmedik Şekilde Kapandı (Çıkış Kodu: {})",
     "Oyun motoru beklenmeyen bir hata ile kapandı veya sistem tarafından sonlandırıldı.",
     "Sorunun kesin nedenini belirlemek için zyrn_log.txt dosyasının son satırlarını kontrol edin "
     "veya grafik ayarlarını varsayılana sıfırlayın.",
     FirstLines(15), Fill::ExitCode},
};

// Lines split at line feeds, each without its feed and a carriage return
// just before it; a feed at the very end makes no empty last line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // The views point into `text`, so its storage must outlive the result.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            // Text after the last feed is a line of its own and is kept as it stands, including a
            // trailing carriage return.
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, feed);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(feed + 1);
    }
    return lines;
}

// The log's last 100 lines. Only the end of a long log is split.
std::vector<std::string_view> WindowOf(std::string_view log) {
    // A final feed ends the last line rather than starting another, so it must not be counted;
    // otherwise the window would be one line short.
    const std::size_t end = log.ends_with('\n') ? log.size() - 1 : log.size();
    std::size_t begin = 0;
    std::size_t search_end = end;
    for (std::size_t feeds = 0; search_end > 0;) {
        // Searches backwards within the first `search_end` bytes, so a long log is scanned only as
        // far as the window reaches.
        const void* feed = ::memrchr(log.data(), '\n', search_end);
        if (feed == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - log.data());
        if (++feeds == WindowLines) {
            begin = at + 1;
            break;
        }
        // Leaves the feed just found out of the next search; without this the loop would find the
        // same one again.
        search_end = at;
    }
    return SplitLines(log.substr(begin));
}

// The lines joined with line feeds, none after the last.
template <typename Iterator>
std::string Join(Iterator first, Iterator last) {
    std::string joined;
    for (Iterator line = first; line != last; ++line) {
        if (line != first) {
            joined += '\n';
        }
        joined += *line;
    }
    return joined;
}

std::string FillIn(std::string_view text, std::string_view value) {
    std::string filled{text};
    // Only the first "{}" is replaced, and the inserted value is not searched again. Text without
    // a placeholder comes back unchanged, which is why analyze_crash_log can call this for every
    // rule.
    if (const std::size_t at = filled.find("{}"); at != std::string::npos) {
        filled.replace(at, 2, value);
    }
    return filled;
}

} // namespace

std::optional<CrashDiagnosis> analyze_crash_log(std::string_view log, std::int32_t exit_code) {
    const std::vector<std::string_view> lines = WindowOf(log);
    // An owned copy rather than a slice of the log: the carriage returns before line feeds are
    // gone, and the evidence refers to this string until the function ends.
    const std::string window = Join(lines.begin(), lines.end());
    const Evidence evidence{window, exit_code};
    const auto rule =
        std::ranges::find_if(Catalogue, [&](const Rule& r) { return r.holds(evidence); });
    // The last rule holds for any nonzero exit code, so this is reached only when the code is 0
    // and no other rule holds. A zero code can still give a diagnosis through the log's text.
    if (rule == std::end(Catalogue)) {
        return std::nullopt;
    }
    std::string value;
    if (rule->fill == Fill::LibraryName) {
        // The library rule may hold without a readable name, for instance when the loader's marker
        // is the last thing on its line and no other line gives one.
        value = missing_library_name(window).value_or(std::string{UnknownLibrary});
    } else if (rule->fill == Fill::ExitCode) {
        value = std::to_string(exit_code);
    }
    std::string excerpt;
    if (rule->excerpt.first_lines != 0) {
        const std::size_t count = std::min(rule->excerpt.first_lines, lines.size());
        excerpt = Join(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        excerpt = context_around(window, rule->excerpt.needle);
    }
    return CrashDiagnosis{
        .title = FillIn(rule->title, value),
        .description = FillIn(rule->description, value),
        .solution = std::string{rule->solution},
        .excerpt = std::move(excerpt),
    };
}

// Gives the lines around the first one that contains the needle, ignoring case. Without a match it
// gives the end of the text instead, so a rule may hold on one text and name a needle that is
// absent.
std::string context_around(std::string_view text, std::string_view needle) {
    const std::vector<std::string_view> lines = SplitLines(text);
    // Lowered once, outside the loop; each line goes through the same function, so both sides
    // compare alike.
    const std::string lowered_needle = Text::ToLowerUnicode(needle);
    const auto found = std::ranges::find_if(lines, [&](std::string_view line) {
        return Text::ToLowerUnicode(line).find(lowered_needle) != std::string::npos;
    });
    if (found == lines.end()) {
        const std::size_t count = std::min(FallbackContextLines, lines.size());
        return Join(lines.rbegin(), lines.rbegin() + static_cast<std::ptrdiff_t>(count));
    }
    const auto index = static_cast<std::size_t>(found - lines.begin());
    // The test comes before the subtraction because the index is unsigned and would wrap around
    // for a match in the first two lines.
    const std::size_t first = index >= ContextBefore ? index - ContextBefore : 0;
    // `last` is inclusive, hence the + 1 below. With ten lines, a match at index 1 gives indices 0
    // to 4, and one at index 9 gives 7 to 9. A match exists here, so `lines` is not empty and
    // size() - 1 cannot wrap.
    const std::size_t last = std::min(index + ContextAfter, lines.size() - 1);
    return Join(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

// Goes through the lines in order and returns the first name found. Within a line the loader's
// form is tried first; if it yields no name, the same line is still tested for the other marker.
std::optional<std::string> missing_library_name(std::string_view text) {
    for (const std::string_view line : SplitLines(text)) {
        // The loader's usual message: the marker, the library, a colon.
        if (const std::size_t marker = line.find(LoaderMarker); marker != std::string_view::npos) {
            const std::string_view after = line.substr(marker + LoaderMarker.size());
            // From "error while loading shared libraries: libfoo.so.1: cannot open" the text up to
            // the next colon is " libfoo.so.1", and trimming leaves the name. With no colon after
            // the marker nothing is taken, since the name's end is unknown.
            if (const std::size_t colon = after.find(':'); colon != std::string_view::npos) {
                const std::string_view name = Text::TrimUnicodeWhitespace(after.substr(0, colon));
                if (!name.empty()) {
                    return std::string{name};
                }
            }
        }
        if (const std::size_t marker = line.find(OpenFailureMarker);
            marker != std::string_view::npos) {
            const std::string_view before = line.substr(0, marker);
            const std::size_t colon = before.rfind(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string_view name = Text::TrimUnicodeWhitespace(before.substr(colon + 1));
            // Only text shaped like a library counts: "libfoo.so" passes by its ending,
            // "libfoo.so.6" by the ".so." inside it.
            if (!name.empty() &&
                (name.ends_with(".so") || name.find(".so.") != std::string_view::npos)) {
                return std::string{name};
            }
        }
    }
    return std::nullopt;
}

} // namespace Launcher::crash_analyzer
