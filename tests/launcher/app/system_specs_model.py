"""Model of the system specifications tab's ratings, written from the rules
rather than from the launcher's code: the CPU class, the rating line of each
card (fixed texts, or the translation key of a translated one), the CPU
card's value and the effective video-memory budget.

Reads a JSON list of hardware cases from the file named by its argument and
prints one JSON result per case."""
import json
import sys

WEAK_MARKERS = ["celeron", "pentium", "core 2", "core(tm)2", "athlon", "sempron", "phenom",
                "fx-", "a10-", "a8-", "a6-", "a4-"]

CPU_LINES = {
    "en": ["• Weak / Bottleneck Risk", "• Mid-Range (40-60 FPS)", "• Strong (60 FPS Ideal)",
           "• High-End (Flawless)"],
    "tr": ["• Zayıf / Darboğaz Riski", "• Orta Seviye (40-60 FPS)", "• Güçlü (60 FPS İdeal)",
           "• Üst Seviye (Kusursuz)"],
    "de": ["• Schwach / Bottleneck-Risiko", "• Mittelstufe (40-60 FPS)", "• Stark (60 FPS Ideal)",
           "• Spitzenklasse (Perfekt)"],
    "es": ["• Débil / Riesgo Cuello de Botella", "• Nivel Medio (40-60 FPS)",
           "• Fuerte (Ideal 60 FPS)", "• Gama Alta (Perfecto)"],
}
CPU_COLOURS = [[239, 83, 80], [255, 213, 79], [130, 225, 140], [0, 230, 118]]


def cpu_class(name, cores, threads):
    lower = name.lower()
    if any(marker in lower for marker in WEAK_MARKERS) or threads < 5:
        return 0
    if threads < 9 or cores < 5:
        return 1
    if threads >= 16 or cores >= 8:
        return 3
    if threads >= 12 or cores >= 6:
        return 2
    return 1


def cleaned(name):
    for piece in ["(R)", "(TM)", " CPU"]:
        name = name.replace(piece, "")
    core = name.find("-Core")
    if core >= 0:
        space = name.rfind(" ", 0, core)
        if space >= 0:
            name = name[:space]
    return " ".join(name.split())


def cpu_value(case):
    name = cleaned(case["cpu_name"])
    if case["cpu_cores"] and case["cpu_threads"]:
        return f"{name} ({case['cpu_cores']}C / {case['cpu_threads']}T)"
    return name


def gpu_line(vram):
    if vram >= 8192:
        return {"text": "• Üst Seviye (Yüksek FPS)", "colour": [0, 230, 118]}
    if vram >= 6144:
        return {"text": "• Güçlü (Akıcı Deneyim)", "colour": [102, 225, 106]}
    if vram >= 4096:
        return {"text": "• Orta Seviye (Standart)", "colour": [255, 213, 79]}
    return {"text": "• Giriş Seviye / Düşük VRAM", "colour": [239, 83, 80]}


def vram_line(vram):
    if vram >= 6144:
        return {"key": "vram_safe", "colour": [102, 225, 106]}
    if vram >= 4096:
        return {"text": "• Orta Seviye", "colour": [255, 213, 79]}
    return {"key": "vram_warning", "colour": [239, 83, 80]}


def ram_line(ram):
    if ram >= 8192:
        return {"key": "ram_safe", "colour": [102, 225, 106]}
    return {"key": "ram_warning", "colour": [255, 180, 50]}


def refresh_line(hz):
    if hz >= 120:
        return {"text": "• Yüksek Tazeleme (Ultra Akıcı)", "colour": [102, 225, 106]}
    return {"text": "• Akıcı Ekran (Standart 60Hz)", "colour": [130, 215, 140]}


def budget(vram, configured):
    if vram == 0:
        return configured
    for bound, limit in [(2048, 1280), (3072, 2048), (4096, 3072), (6144, 4608), (8192, 6144),
                         (12288, 8192)]:
        if vram <= bound:
            return min(configured, limit)
    return min(configured, vram - 1024)


def main():
    results = []
    with open(sys.argv[1], encoding="utf-8") as cases:
        cases = json.load(cases)
    for case in cases:
        grade = cpu_class(case["cpu_name"], case["cpu_cores"], case["cpu_threads"])
        code = case["language_code"]
        results.append({
            "class": grade,
            "cpu_value": cpu_value(case),
            "cpu_line": {"text": CPU_LINES.get(code, CPU_LINES["en"])[grade],
                         "colour": CPU_COLOURS[grade]},
            "gpu_line": gpu_line(case["vram_mb"]),
            "vram_line": vram_line(case["vram_mb"]),
            "ram_line": ram_line(case["ram_mb"]),
            "refresh_line": refresh_line(case["refresh_rate_hz"]),
            "budget": budget(case["vram_mb"], case["vram_gc_budget_mb"]),
        })
    json.dump(results, sys.stdout, ensure_ascii=False)


main()
