#!/usr/bin/env python3
"""Plans the launch environment from zyrn.ini, the restart state and the patch file.

Prints the plan as one line of JSON (the launcher reads its "updates"), or with --shell as
export lines that a start script can evaluate.
"""
import argparse
import json
import os
import sys
from pathlib import Path

SCRIPTS_DIR = Path(__file__).resolve().parent


def derive(game, config, state_path, env):
    """The launch plan: updates, patch_names, dmem, vblank and reverted."""
    sys.path.insert(0, str(SCRIPTS_DIR))
    import graphics_options
    import patches

    options, reverted = graphics_options.prepare(config, state_path)
    updates = graphics_options.environment(options)
    if "ZYRN_UPSCALER" not in env:
        # The temporal upscalers and motion vectors are not calibrated for this game.
        updates["ZYRN_UPSCALER"] = "none"
    profile = patches.game_profile(patches.game_title_id(game))
    names = patches.selected_patches(profile["xml"], profile["version"], env.get("ZYRN_PATCHES", ""),
                                     env.get("ZYRN_PATCHES_ONLY") == "1")
    names = graphics_options.patch_names(names, options)
    dmem, vblank = patches.patch_requirements(profile["xml"], names, profile["version"])
    return {"updates": updates, "patch_names": names, "dmem": dmem, "vblank": vblank, "reverted": reverted}


def shell_quote(value):
    """value in single quotes, each inner single quote written as '\\''."""
    return "'" + value.replace("'", "'\\''") + "'"


def shell_lines(plan):
    exports = dict(plan["updates"])
    if plan["patch_names"]:
        exports["ZYRN_PATCHES"] = ";".join(plan["patch_names"])
        exports["ZYRN_PATCHES_ONLY"] = "1"
    if plan["dmem"] is not None:
        exports["ZYRN_DMEM_MB"] = str(plan["dmem"])
    if plan["vblank"] is not None:
        exports["ZYRN_VBLANK_HZ"] = str(plan["vblank"])
    return [f"export {name}={shell_quote(value)}" for name, value in exports.items()]


def main(argv=None):
    parser = argparse.ArgumentParser(description="Plan the game's launch environment")
    parser.add_argument("--game", required=True, type=Path)
    parser.add_argument("--config", required=True, type=Path)
    parser.add_argument("--state", required=True, type=Path)
    parser.add_argument("--shell", action="store_true")
    args = parser.parse_args(argv)
    plan = derive(args.game, args.config, args.state, dict(os.environ))
    if args.shell:
        print("\n".join(shell_lines(plan)))
    else:
        print(json.dumps(plan))
    return 0


if __name__ == "__main__":
    sys.exit(main())
