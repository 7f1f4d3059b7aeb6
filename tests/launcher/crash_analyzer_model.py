#!/usr/bin/env python3
"""A model of the crash analyser, written from its description, and a generator of game logs.

For each generated log it prints one JSON line: the log, the exit code, the 100-line window,
the diagnosis the model expects (or null), the library name the model finds in the whole log
and the excerpts it expects from context_around for a few needles. The C++ test runs the
analyser on the same inputs and compares field by field.

Run: crash_analyzer_model.py --seed 1 --cases 3000
"""
import argparse
import json
import random
import re
import sys

# Code points with the Unicode White_Space property. Python's own idea of white space
# (str.split, str.strip) also takes U+001C..U+001F, which this does not.
WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")

WINDOW_LINES = 100
UNKNOWN_LIBRARY = "Bilinmeyen Kütüphane"
LOADER_MARKER = "error while loading shared libraries:"
OPEN_FAILURE_MARKER = "cannot open shared object file"


def split_lines(text):
    """Lines at line feeds; a carriage return just before a line feed goes; a final line
    feed makes no empty last line."""
    if text == "":
        return []
    parts = text.split("\n")
    ended = text.endswith("\n")
    if ended:
        parts.pop()
    lines = []
    for index, part in enumerate(parts):
        followed_by_feed = index < len(parts) - 1 or ended
        if followed_by_feed and part.endswith("\r"):
            part = part[:-1]
        lines.append(part)
    return lines


def window_lines(log):
    return split_lines(log)[-WINDOW_LINES:]


def context_around(text, needle):
    lines = split_lines(text)
    wanted = needle.lower()
    for index, line in enumerate(lines):
        if wanted in line.lower():
            return "\n".join(lines[max(index - 2, 0):min(index + 3, len(lines) - 1) + 1])
    return "\n".join(reversed(lines[-8:]))


def missing_library_name(text):
    for line in split_lines(text):
        at = line.find(LOADER_MARKER)
        if at >= 0:
            after = line[at + len(LOADER_MARKER):]
            colon = after.find(":")
            if colon >= 0:
                name = after[:colon].strip(WHITE_SPACE)
                if name:
                    return name
        at = line.find(OPEN_FAILURE_MARKER)
        if at >= 0:
            before = line[:at]
            colon = before.rfind(":")
            if colon < 0:
                continue
            name = before[colon + 1:].strip(WHITE_SPACE)
            if name and (name.endswith(".so") or ".so." in name):
                return name
    return None


def any_of(window, *texts):
    return any(text in window for text in texts)


# (condition over window and exit code, excerpt: a needle or a number of first lines)
CONDITIONS = [
    # 1
    (lambda w, c: "lsfg-vk" in w and any_of(w, "shader DLL does not exist", "Failed to create swapchain",
                                             "ErrorInitializationFailed"), "lsfg-vk"),
    # 2
    (lambda w, c: any_of(w, "0x1f0b3a", "0x2000003"), "0x1f0b3a"),
    # 3
    (lambda w, c: "0x2de2d2" in w, "0x2de2d2"),
    # 4
    (lambda w, c: "0x2c54b2" in w, "0x2c54b2"),
    # 5
    (lambda w, c: any_of(w, "vk_scheduler.cpp:465 SubmitExecution", "Device lost during submit"), "SubmitExecution"),
    # 6
    (lambda w, c: "Haswell Vulkan support is incomplete" in w or ("MESA-INTEL" in w and "DepthStencilAttachment" in w),
     "Haswell"),
    # 7
    (lambda w, c: any_of(w, "Failed to create swapchain", "vk_swapchain.cpp"), "swapchain"),
    # 8
    (lambda w, c: any_of(w, "VK_ERROR_OUT_OF_DEVICE_MEMORY", "Out of memory", "dmem out of memory"),
     "OUT_OF_DEVICE_MEMORY"),
    # 9
    (lambda w, c: "VK_ERROR_DEVICE_LOST" in w, "DEVICE_LOST"),
    # 10
    (lambda w, c: any_of(w, "packet length exceeds remaining submission size", "Unimplemented PM4")
     or ("liverpool.cpp" in w and "Unreachable code" in w), "liverpool.cpp"),
    # 11
    (lambda w, c: any_of(w, "Readback failed", "stale_readback", "readbackLinearImages failed"), "readback"),
    # 12
    (lambda w, c: any_of(w, "libnvidia-glcore", "EndRendering") and any_of(w, "0x108", "FlushBarriers", "DispatchRecord"),
     "libnvidia-glcore"),
    # 13
    (lambda w, c: "libnvidia-glcore" in w, "libnvidia-glcore"),
    # 14
    (lambda w, c: any_of(w, LOADER_MARKER, OPEN_FAILURE_MARKER), "shared libraries"),
    # 15
    (lambda w, c: c == 126 or "Permission denied" in w, "Permission denied"),
    # 16
    (lambda w, c: c == 127, 10),
    # 17
    (lambda w, c: any_of(w, "Failed to mount", "eboot.bin: No such file", "eboot.bin not found"), "mount"),
    # 18
    (lambda w, c: any_of(w, "symbol lookup error", "undefined symbol", "Failed to resolve import"), "symbol"),
    # 19
    (lambda w, c: any_of(w, "VK_ERROR_INITIALIZATION_FAILED", "Pipeline compilation failed", "Shader compilation failed"),
     "Pipeline"),
    # 20
    (lambda w, c: any_of(w, "Assertion failed", "assertion failed", "Unreachable code"), "assert"),
    # 21
    (lambda w, c: any_of(w, "SIGSEGV", "Host fault (signal 11)") or c in (11, 139), 15),
    # 22
    (lambda w, c: c != 0, 15),
]

# (title, description, solution), copied from the catalogue's description.
TEXTS = [
    # 1
    ('💥 Hatalı Vulkan Katmanı Algılandı (lsfg-vk / Lossless Scaling)',
     "Sisteminizde kurulu harici 'lsfg-vk' Vulkan katmanı, Lossless Scaling shader DLL dosyasını bulamadığı için "
     'ekran penceresini (swapchain) kilitledi ve oyunu çökertti.',
     'Launcher bu hatalı lsfg-vk katmanını otomatik engeller. Manuel olarak \'VK_LOADER_LAYERS_DISABLE="*lsfg*"\' '
     "ortam değişkenini kullanabilir veya '~/.config/lsfg-vk/conf.toml' içindeki Lossless.dll dosya yolunu "
     'düzeltebilirsiniz.'),
    # 2
    ('💥 Uyumsuz EBOOT Çözünürlük Yaması Algılandı',
     'Oyunun eski XML tabanlı çözünürlük yaması eboot ikili kodunu bozduğu için motor başlatılırken çöktü.',
     "Launcher'ın yeni sürümü çözünürlük ölçeklemeyi GPU kütüphanesi (FSR 1.0) üzerinden donanımsal yapar. "
     "Launcher'ı güncelleyin."),
    # 3
    ('💥 Büyü / Savaş Olay Havuzu Çökmesi Algılandı (0x2de2d2)',
     'Büyü kullanırken veya yoğun savaş sahnelerinde oyun motorunun olay düğüm havuzu (128 eleman) tükendiği için '
     'boş bellek adresi (0x10) referans alınarak çöktü.',
     "v1.7 sürümündeki evrensel bellek havuzu genişletmesi ve NULL koruması bu sorunu çözer. Launcher'ı güncelleyip "
     'oyunu tekrar başlatın.'),
    # 4
    ('💥 Giriş İntrosu / Sahne Geçiş Çökmesi Algılandı (0x2c54b2)',
     'Oyun motorunun olay havuzu (128 eleman) yüksek kare hızında veya introyu geçerken tükendiği için boş bellek '
     'adresi (0x10) referans alınarak çöktü.',
     "v1.7 sürümündeki 'Bug Fix - Intro Crash Fix' yaması havuzu 2048'e çıkarıp otomatik genişletme ve güvenli NULL "
     "kontrolü ekler. Launcher'ı güncelleyip oyunu tekrar başlatın."),
    # 5
    ('💥 Vulkan Grafik Teslimat Hatası (Device Lost)',
     "Vulkan grafik komutları GPU'ya teslim edilirken sürücü zaman aşımına uğradı veya ölçekleyici (Upscaler/FSR) "
     'çakışması yaşandı.',
     "v1.7 sürümünde Native 1080p ve çözünürlük ölçekleyici ortam değişkenleri düzeltilmiştir. Launcher'ı "
     "güncelleyip grafik profilini 'Dengeli (Native 1080p)' seçeneğine ayarlayarak oyunu başlatın."),
    # 6
    ('⚠️ Uyumsuz Dahili Intel GPU (Haswell / Eski iGPU)',
     'Oyun, modern Vulkan özelliklerini desteklemeyen eski Intel Haswell dahili ekran kartında çalıştırılmış. '
     'Harici 2GB ekran kartınız (NVIDIA/AMD) devreye girmemiş.',
     "Launcher harici GPU'yu otomatik seçmeye çalışır. Manuel başlatmak için NVIDIA'da 'prime-run ./zyrn-launcher' "
     "veya '__NV_PRIME_RENDER_OFFLOAD=1 __GLX_VENDOR_LIBRARY_NAME=nvidia ./zyrn-launcher', AMD'de 'DRI_PRIME=1 "
     "./zyrn-launcher' komutunu kullanın."),
    # 7
    ('💥 Vulkan Swapchain (Görüntü Çıkışı) Başlatılamadı',
     'Grafik kartı sürücüsü veya araya giren harici bir Vulkan katmanı oyunun pencere/ekran yüzeyini oluşturmasını '
     'engelledi.',
     'Harici Vulkan katmanlarını kapatın, GPU sürücülerinizi güncelleyin ve tam ekran modunu pencereli moda alarak '
     'tekrar deneyin.'),
    # 8
    ('💥 Bellek / VRAM Yetersizliği Algılandı',
     'Ekran kartının grafik belleği (VRAM) veya misafir sistem belleği tükendiği için oyun çöktü.',
     "Launcher üzerinden 'Doku Havuzu (VRAM GC)' bütçesini 4096 MB seviyesine düşürün ve arka plandaki uygulamaları "
     'kapatın.'),
    # 9
    ('💥 GPU Sürücüsü Yanıt Vermeyi Kesti (Device Lost)',
     'Vulkan grafik katmanı ekran kartıyla bağlantısını kaybetti. Aşırı yüklenme veya sürücü kilitlenmesi meydana '
     'gelmiş olabilir.',
     'NVIDIA sürücülerinizin güncel olduğundan emin olun ve varsa GPU hız aşırtmasını (overclock) kapatın.'),
    # 10
    ('💥 GPU Komut Akışı (PM4 / Liverpool) Aşım Hatası',
     'GPU komut işlemcisine (Liverpool) iletilen PM4 paket uzunluğu tahsis edilen teslimat boyutunu aştı. Ara '
     'bellek kopyalaması (ZYRN_COPY_GPU_BUFFERS) paket sınırlarında uyuşmazlığa yol açtı.',
     'Ara GPU bellek kopyalaması güvenli şekilde kapatılmıştır. Oyunu tekrar başlatabilirsiniz.'),
    # 11
    ('⚠️ Doku (Texture) Okuma Hatası Algılandı',
     "GPU'dan sistem belleğine doku transferi sırasında gecikme veya veri bozulması yaşandı (Altın sarısı doku "
     'hatası belirtisi).',
     "Launcher üzerinde 'Doku Bozulması ve Sararma Önleme (Instant Readbacks)' ve 'Asenkron Geri Okuma (Önerilen)' "
     'seçeneklerinin AÇIK olduğundan emin olun.'),
    # 12
    ('💥 NVIDIA Vulkan Sürücü Çökmesi (Dynamic Rendering / VRAM Sınırı)',
     'NVIDIA Vulkan sürücüsü (libnvidia-glcore), sahne bariyerleri boşaltılırken (FlushBarriers -> EndRendering) '
     'VRAM yetersizliği veya komut senkronizasyonu hatası nedeniyle çöktü (Hata adresi: 0x108). Bu durum özellikle '
     '8 GB ekran kartlarında doku temizleme bütçesi aşırı yüksek seçildiğinde veya çoklu iş parçacığı çakışmasında '
     'meydana gelir.',
     "1. Launcher üzerinden 'Doku Havuzu (VRAM GC)' ayarını 5120 MB veya 4096 MB olarak seçin (8 GB kartlar için "
     'güvenli sınır).\n2. Launcher v2.0 güncellemesiyle anlık geri okuma senkronizasyonu ve otomatik taşma koruması '
     'devrededir. Oyunu tekrar başlatabilirsiniz.'),
    # 13
    ('💥 NVIDIA Grafik Sürücüsü Hatası (libnvidia-glcore)',
     'NVIDIA Vulkan sürücüsü grafik komutlarını işlerken beklenmedik bir hata ile kapandı.',
     'Ekran kartı sürücünüzün güncel olduğundan emin olun, VRAM GC bütçesini 4096-5120 MB seviyesine çekin ve arka '
     'plandaki diğer GPU uygulamalarını kapatın.'),
    # 14
    ('💥 Eksik Dinamik Kütüphane Algılandı ({})',
     "Oyun motoru başlatılırken sistemde veya 'bin/lib' dizininde '{}' kütüphanesi bulunamadığı için "
     'çalıştırılamadı.',
     "Launcher'ın güncel sürümünü (LD_LIBRARY_PATH içeren) kullandığınızdan emin olun. 'bin/lib' ve 'bin/gpu' "
     "dizinlerinde kütüphanelerin mevcut olduğunu kontrol edin veya Launcher'ı yeniden başlatın."),
    # 15
    ('💥 Çalıştırma İzni Reddedildi (Permission Denied)',
     "Oyun motoru ('bin/zyrn-probe' veya 'bin/brenvale-probe') veya kütüphaneleri için çalıştırma izni (+x) "
     'bulunmuyor.',
     "Terminalde 'chmod +x bin/zyrn-probe bin/brenvale-probe zyrn-launcher' komutunu çalıştırarak gerekli izinleri "
     'verin.'),
    # 16
    ('💥 Oyun Motoru Bulunamadı (Exit Code 127)',
     "Oyun motoru ikili dosyası ('bin/zyrn-probe' veya 'bin/brenvale-probe') belirtilen yolda bulunamadı veya "
     'bağımlılıkları yüklenemedi.',
     "Oyun motoru dosyalarının 'bin/' klasöründe eksiksiz mevcut olduğunu kontrol edin veya Launcher üzerinden "
     'motoru yeniden indirin.'),
    # 17
    ('💥 Oyun Dosyaları veya EBOOT Okunamadı',
     'Oyunun ana veri klasörü (CUSA10000) veya eboot.bin dosyası bulunamadı ya da açılamadı.',
     'Launcher ayarlarından CUSA10000 oyun dizininin doğru seçildiğinden ve eboot.bin dosyasının klasörde '
     'bulunduğundan emin olun.'),
    # 18
    ('💥 Sembol Çözümleme Hatası (Symbol Lookup Error)',
     'Oyun motoru veya kütüphaneler arasında içe aktarılan bir fonksiyon sembolü çözümlenemedi.',
     'Kullanılan motor sürümünün oyun sürümü (CUSA10000) ile tam uyumlu olduğundan emin olun veya motoru '
     'güncelleyin.'),
    # 19
    ('💥 Vulkan Pipeline / Shader Derleme Hatası',
     'Grafik sürücüsü oyunun grafik boru hattını veya gölgelendiricisini derlerken hata verdi.',
     'Vulkan grafik sürücülerinizin güncel olduğundan emin olun ve shader önbelleğini sıfırlayıp oyunu tekrar '
     'başlatın.'),
    # 20
    ('💥 Motor Doğrulama Hatası (Assertion Failed)',
     'Oyun motoru veya emülasyon katmanı dahili bir doğrulama kontrolü başarısız olduğu için durduruldu.',
     'zyrn_log.txt dosyasındaki son hata satırını inceleyin. Grafik ayarlarını varsayılana sıfırlamayı veya shader '
     'önbelleğini temizlemeyi deneyin.'),
    # 21
    ('💥 Bellek Erişim Hatası (Segmentation Fault / Signal 11)',
     'Oyun motoru geçersiz bir bellek adresine erişmeye çalıştı ve işletim sistemi tarafından durduruldu.',
     'Bu hata oyun motorunun belirli bir sahneyi işlerken bellek sınırına ulaşmasından kaynaklanabilir. VRAM GC '
     "bütçesini 4096-5120 MB seviyesine ayarlamayı veya grafik profilini 'Dengeli (Native 1080p)' moduna almayı "
     'deneyin.'),
    # 22
    ('💥 Oyun Beklenmedik Şekilde Kapandı (Çıkış Kodu: {})',
     'Oyun motoru beklenmeyen bir hata ile kapandı veya sistem tarafından sonlandırıldı.',
     'Sorunun kesin nedenini belirlemek için zyrn_log.txt dosyasının son satırlarını kontrol edin veya grafik '
     'ayarlarını varsayılana sıfırlayın.'),
]


def diagnose(log, exit_code):
    """The model's diagnosis and the number of the rule that gave it."""
    lines = window_lines(log)
    window = "\n".join(lines)
    for number, ((holds, excerpt_source), (title, description, solution)) in enumerate(zip(CONDITIONS, TEXTS), 1):
        if not holds(window, exit_code):
            continue
        fill = None
        if number == 14:
            fill = missing_library_name(window) or UNKNOWN_LIBRARY
        elif number == 22:
            fill = str(exit_code)
        if fill is not None:
            title = title.replace("{}", fill, 1)
            description = description.replace("{}", fill, 1)
        if isinstance(excerpt_source, int):
            excerpt = "\n".join(lines[:excerpt_source])
        else:
            excerpt = context_around(window, excerpt_source)
        return number, {"title": title, "description": description, "solution": solution, "excerpt": excerpt}
    return None, None


# Every text a rule looks for, plus near misses that must not match.
SIGNATURES = [
    "lsfg-vk", "shader DLL does not exist", "Failed to create swapchain", "ErrorInitializationFailed",
    "0x1f0b3a", "0x2000003", "0x2de2d2", "0x2c54b2", "vk_scheduler.cpp:465 SubmitExecution",
    "Device lost during submit", "Haswell Vulkan support is incomplete", "MESA-INTEL", "DepthStencilAttachment",
    "vk_swapchain.cpp", "VK_ERROR_OUT_OF_DEVICE_MEMORY", "Out of memory", "dmem out of memory",
    "VK_ERROR_DEVICE_LOST", "packet length exceeds remaining submission size", "Unimplemented PM4",
    "liverpool.cpp", "Unreachable code", "Readback failed", "stale_readback", "readbackLinearImages failed",
    "libnvidia-glcore", "EndRendering", "0x108", "FlushBarriers", "DispatchRecord", "Permission denied",
    "Failed to mount", "eboot.bin: No such file", "eboot.bin not found", "symbol lookup error", "undefined symbol",
    "Failed to resolve import", "VK_ERROR_INITIALIZATION_FAILED", "Pipeline compilation failed",
    "Shader compilation failed", "Assertion failed", "assertion failed", "SIGSEGV", "Host fault (signal 11)",
]
NEAR_MISSES = [
    "sigsegv", "Permission Denied", "PERMISSION DENIED", "lsfg", "0x2de2d", "VK_ERROR_DEVICE", "libnvidia",
    "liverpool.cc", "Unreachable", "swap chain", "Host fault (signal 1)", "ASSERTION FAILED", "eboot.bin",
]
LIBRARIES = ["libvulkan.so.1", "libSDL2-2.0.so.0", "libGL.so", "libfoo", "libz.so.1.2.13", "libbar.sox", "x.so"]
SPACES = [" ", "  ", "\t", "\xa0", "\u2003", "\x1f", ""]
FILLER_WORDS = [
    "GPU", "[Render.Vulkan]", "<Info>", "vk_pipeline_cache.cpp:412", "CompileGraphicsPipeline:", "pipeline",
    "0x1a2b3c", "shader", "İSTANBUL", "ıi", "Grüße", "STRASSE", "Ωμέγα", "Привет", "🎮", "ğüşöç", "mount",
    "symbol", "assert", "readback", "Haswell", "SubmitExecution", "DEVICE_LOST", "\r", "OUT_OF_DEVICE_MEMORY",
]


def loader_line(rng):
    library = rng.choice(LIBRARIES)
    space = rng.choice(SPACES)
    forms = [
        f"./bin/zyrn-probe: {LOADER_MARKER}{space}{library}{rng.choice(SPACES)}: {OPEN_FAILURE_MARKER}: No such file",
        f"dlopen failed:{space}{library}{rng.choice(SPACES)}{OPEN_FAILURE_MARKER}",
        f"{library}: {OPEN_FAILURE_MARKER}",
        f"{LOADER_MARKER}{space}: {library} {OPEN_FAILURE_MARKER}",
        f"{LOADER_MARKER} no colon {library}",
        f"no colon here {library} {OPEN_FAILURE_MARKER}",
    ]
    return rng.choice(forms)


def random_line(rng, marker_rate):
    roll = rng.random()
    if roll < marker_rate:
        text = rng.choice(SIGNATURES)
    elif roll < marker_rate * 1.5:
        text = rng.choice(NEAR_MISSES)
    elif roll < marker_rate * 1.8:
        return loader_line(rng)
    else:
        text = ""
    words = [rng.choice(FILLER_WORDS) for _ in range(rng.randrange(0, 8))]
    if text:
        words.insert(rng.randrange(0, len(words) + 1), text)
    return " ".join(words)


def random_log(rng):
    count = rng.choice([0, 1, 2, 5, 8, 9, 10, 15, 16]) if rng.random() < 0.2 else rng.randrange(1, 301)
    # Most logs carry few rule texts, so that later rules get their turn.
    marker_rate = rng.choice([0.0, 0.002, 0.01, 0.03, 0.1])
    pieces = []
    for _ in range(count):
        ending = rng.choice(["\n", "\n", "\n", "\r\n", "\r\r\n"])
        pieces.append(random_line(rng, marker_rate) + ending)
    log = "".join(pieces)
    if log and rng.random() < 0.3:
        log = log.rstrip("\n")  # a last line without its line feed
    return log


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=3000)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    seen_rules = set()
    for _ in range(args.cases):
        log = random_log(rng)
        exit_code = rng.choice([0, 1, 11, 126, 127, 139, -1])
        number, diagnosis = diagnose(log, exit_code)
        seen_rules.add(number)
        window = "\n".join(window_lines(log))
        needles = [rng.choice(SIGNATURES + NEAR_MISSES + FILLER_WORDS) for _ in range(3)] + ["", "i̇stanbul"]
        print(json.dumps({
            "log": log,
            "exit_code": exit_code,
            "window": window,
            "rule": number,
            "diagnosis": diagnosis,
            "library_name": missing_library_name(log),
            "contexts": [{"needle": needle, "excerpt": context_around(window, needle)} for needle in needles],
        }))
    # The generated logs must reach every rule and the no-diagnosis case, or the comparison
    # would leave some unchecked.
    missing = set(range(1, 23)) | {None}
    missing -= seen_rules
    if missing:
        sys.exit(f"rules never reached: {sorted(missing, key=str)}")


if __name__ == "__main__":
    main()
