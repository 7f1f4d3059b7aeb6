"""What the graphics rows do to the configuration, written from the rows'
tables: a preset entry sets its settings (Custom none), a resolution entry
stores the resolution and derives the preset, the FSR label flips FSR and
derives the preset, the FSR switch only flips FSR.

Reads a JSON list of cases {"config": {...}, "action": [kind, value]} from the
file named by the first argument and prints the configurations after each
action as a JSON list.
"""
import json
import sys

PRESET_SETTINGS = {
    # preset: (resolution, fsr, no motion blur, no depth of field, VRAM MiB, FPS)
    "UltraLow": ("480p", False, True, True, 1280, 60),
    "Low": ("720p", True, True, True, 2048, 60),
    "SteamDeck": ("800p", True, True, True, 2048, 40),
    "Balanced": ("native", False, False, False, 6144, 60),
    "Ultra": ("1440p", False, False, False, 8192, 120),
}

FIELDS = ("render_resolution", "fsr_enabled", "disable_motion_blur", "disable_dof",
          "vram_gc_budget_mb", "target_fps")


def derived_preset(config):
    resolution = config["render_resolution"]
    fsr = config["fsr_enabled"]
    both_off = config["disable_motion_blur"] and config["disable_dof"]
    neither_off = not config["disable_motion_blur"] and not config["disable_dof"]
    if resolution == "480p" and not fsr and both_off:
        return "UltraLow"
    if resolution == "720p" and fsr and both_off:
        return "Low"
    if resolution == "800p" and fsr and both_off:
        return "SteamDeck"
    if resolution in ("1440p", "4K") and not fsr and neither_off:
        return "Ultra"
    if resolution == "native" and not fsr and neither_off:
        return "Balanced"
    return "Custom"


def act(config, action):
    config = dict(config)
    kind = action[0]
    if kind == "preset":
        config["graphic_preset"] = action[1]
        if action[1] in PRESET_SETTINGS:
            config.update(zip(FIELDS, PRESET_SETTINGS[action[1]]))
    elif kind == "resolution":
        config["render_resolution"] = action[1]
        config["graphic_preset"] = derived_preset(config)
    elif kind == "fsr_label":
        config["fsr_enabled"] = not config["fsr_enabled"]
        config["graphic_preset"] = derived_preset(config)
    elif kind == "fsr_switch":
        config["fsr_enabled"] = not config["fsr_enabled"]
    else:
        raise ValueError(kind)
    return config


def main():
    with open(sys.argv[1], encoding="utf-8") as cases:
        print(json.dumps([act(case["config"], case["action"]) for case in json.load(cases)]))


if __name__ == "__main__":
    main()
