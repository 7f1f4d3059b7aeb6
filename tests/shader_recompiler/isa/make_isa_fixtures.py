#!/usr/bin/env python3
"""Assembles every <kind>_programs.s of this folder with llvm-mc-14, runs each
program on the ISA model (gcn_isa.py) and writes <kind>_program_fixtures.txt:
the program's words, its inputs and the register values the model ends with.

A program file holds programs that start with a line '## name', followed by
optional input lines and the assembly:
  #> user_data W...            user-data words, the initial SGPRs from s0 on
  #> memory ADDRESS W...       dwords of constant memory from a byte address
  #> fill ADDRESS COUNT FIRST [STEP]
                               COUNT dwords from a byte address, the i-th
                               holding FIRST + i * STEP
  #> memtime VALUE             what S_MEMTIME reads
  #> vgpr REG FIRST [STEP]     VGPR REG holds FIRST + n * STEP in lane n
                               before the program
  #> vgprs N                   the VGPRs the program allocates (256 without)
  #> stage fragment            a fragment program (default: compute, with
                               the lane index in v0)
  #> color_buffer T DFMT NFMT CONVERSION EXPORT_FORMAT SWIZZLE
                               render target T's export description; SWIZZLE
                               is four selector digits, as 4567
  #> z_format F                the MRTZ export format
  #> mrtz_mask M               the MRTZ components the pipeline takes
  #> dual_source_blend         exports to target 1 use target 0's description
  #> export_bias               the host's 8-bit export bias is on
  #= REG VALUE                 a value worked out by hand that every lane must
                               end with ('#= REG mask M': lane n ends with
                               bit n of M; '#= REG seq FIRST STEP': with
                               FIRST + n * STEP; '#= mem:ADDRESS VALUE': the
                               memory dword); the model is checked against it
Other lines starting with '#' are comments. A line '.long W, ...' stands for
its words, for encodings no llvm-mc target writes; a line 'gfx1010 ASM' is
assembled for gfx1010 (the VOP3P forms). A line
'spread VDST, VINDEX, SFIRST, COUNT' stands for the code that gives each lane
its own operand from a table in SGPRs: VDST = s[SFIRST + VINDEX], VINDEX
below COUNT, through compares and selects (v99 is its scratch register);
'spread64' does the same for register pairs, VDST and SFIRST naming the
first register of each pair (scratch v98 and v99).

Each fixture entry lists the inputs again, then one 'expect' line per
register the model ended with a value in: 'expect REG VALUE' when every lane
agrees, 'expect REG lanes V0 ... V63' ('-' for a lane without one) otherwise;
exported components count as registers named attrN.C (attribute number N,
component C); 'event NAME MASK' lines list wave events in order; 'written
ADDRESS VALUE' lines list every memory dword that ends with another value
than it started with (or none), consecutive dwords on one line.

With --check DIR, writes the fixtures into DIR and fails when any differs from
the checked-in one."""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "frontend"))

import gcn_isa  # noqa: E402
from make_gcn_fixtures import assemble, write_or_check  # noqa: E402


# A line assembled for gfx1010: the packed and mixed-precision VOP3P forms,
# whose layout the console shares; v_fma_mix_* stand in for the V_MAD_MIX
# opcodes of the same numbers.
GFX10 = "gfx1010 "


def spread(operands, pairs=False):
    """The code a 'spread' or 'spread64' line stands for."""
    dst, index, first, count = (o.strip() for o in operands.split(","))
    dst, first, count = int(dst.lstrip("v")), int(first.lstrip("s")), int(count)
    width = 2 if pairs else 1
    scratch = range(99 - width + 1, 100)
    lines = [f"v_mov_b32 v{dst + k}, s{first + k}" for k in range(width)]
    for j in range(1, count):
        lines += [f"v_mov_b32 v{s}, s{first + width * j + k}" for k, s in enumerate(scratch)]
        lines.append(f"v_cmp_ne_u32 vcc, {j}, {index}")
        lines += [f"v_cndmask_b32 v{dst + k}, v{s}, v{dst + k}, vcc"
                  for k, s in enumerate(scratch)]
    return lines


def read_programs(path):
    programs = []
    for line in path.read_text().splitlines():
        line = line.strip()
        if line.startswith("## "):
            programs.append({"name": line[3:].strip(), "inputs": [], "asm": [], "known": []})
        elif line.startswith("#> "):
            programs[-1]["inputs"].append(line[3:].split())
        elif line.startswith("#= "):
            programs[-1]["known"].append(line[3:].split())
        elif line.startswith("spread64 "):
            programs[-1]["asm"] += spread(line[9:], pairs=True)
        elif line.startswith("spread "):
            programs[-1]["asm"] += spread(line[7:])
        elif line and not line.startswith("#"):
            programs[-1]["asm"].append(line)
    return programs


def words_of(asm):
    """The program's words: llvm-mc's encodings (bonaire, or gfx1010 for a
    line starting 'gfx1010 '), and the words of '.long' lines as they stand
    (for encodings no llvm-mc target writes)."""
    later = [line for line in asm if line.startswith(GFX10)]
    encodings = iter(assemble("bonaire", [line for line in asm
                                          if not line.startswith((".long", GFX10))]))
    later_encodings = iter(assemble("gfx1010", [line[len(GFX10):] for line in later])
                           if later else [])
    words = []
    for line in asm:
        if line.startswith(".long"):
            words += [int(word, 0) for word in line[5:].split(",")]
            continue
        source = later_encodings if line.startswith(GFX10) else encodings
        raw = bytes(int(b, 16) for b in next(source).split())
        words += [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]
    return words


def run(program, words):
    user_data, memory, memtime, vgprs, initial_vgprs = [], {}, 0, gcn_isa.NUM_VGPRS, {}
    pipeline = gcn_isa.Pipeline()
    for kind, *values in program["inputs"]:
        if kind == "stage":
            pipeline.stage = values[0]
            continue
        if kind == "color_buffer":
            swizzle = tuple(int(digit) for digit in values[5])
            pipeline.color_buffers[int(values[0], 0)] = (
                tuple(int(v, 0) for v in values[1:5]) + swizzle)
            continue
        numbers = [int(v, 0) for v in values]
        if kind == "user_data":
            user_data = numbers
        elif kind == "memory":
            for i, word in enumerate(numbers[1:]):
                memory[numbers[0] + 4 * i] = word
        elif kind == "fill":
            step = numbers[3] if len(numbers) > 3 else 0
            for i in range(numbers[1]):
                memory[numbers[0] + 4 * i] = (numbers[2] + i * step) & gcn_isa.MASK32
        elif kind == "memtime":
            memtime = numbers[0]
        elif kind == "vgpr":
            step = numbers[2] if len(numbers) > 2 else 0
            initial_vgprs[numbers[0]] = [(numbers[1] + n * step) & gcn_isa.MASK32
                                         for n in range(gcn_isa.WAVE_LANES)]
        elif kind == "vgprs":
            vgprs = numbers[0]
        elif kind == "z_format":
            pipeline.z_format = numbers[0]
        elif kind == "mrtz_mask":
            pipeline.mrtz_mask = numbers[0]
        elif kind == "dual_source_blend":
            pipeline.dual_source_blend = True
        elif kind == "export_bias":
            pipeline.export_bias = True
        else:
            sys.exit(f"{program['name']}: unknown input '{kind}'")
    wave = gcn_isa.Wave(user_data, memory, memtime, vgprs, pipeline, initial_vgprs)
    wave.initial_memory = dict(wave.memory)
    try:
        gcn_isa.run_program(words, wave)
    except gcn_isa.ModelError as error:
        sys.exit(f"{program['name']}: {error}")
    check_known(program, wave)
    return wave


def check_known(program, wave):
    values = dict(registers(wave))
    lanes = range(gcn_isa.WAVE_LANES)
    for name, *value in program["known"]:
        if name.startswith("mem:"):
            got, want = wave.memory.get(int(name[4:], 0)), int(value[0], 0)
            if got != want:
                sys.exit(f"{program['name']}: the model ends with {name} = {got}, "
                         f"worked out by hand: {want}")
            continue
        if value[0] == "mask":
            want = [int(value[1], 0) >> lane & 1 for lane in lanes]
        elif value[0] == "seq":
            first, step = int(value[1], 0), int(value[2], 0)
            want = [(first + lane * step) & gcn_isa.MASK32 for lane in lanes]
        else:
            want = [int(value[0], 0)] * gcn_isa.WAVE_LANES
        got = [None if v is None else int(v) for v in values.get(name, [None])]
        if got != want:
            sys.exit(f"{program['name']}: the model ends with {name} = {got}, "
                     f"worked out by hand: {want}")


def registers(wave):
    """(name, per-lane values) of every register any lane has a value in."""
    lanes = wave.lanes
    named = [(f"s{i}", [lane.sgpr[i] for lane in lanes]) for i in range(gcn_isa.NUM_SGPRS)]
    named += [(f"v{i}", [lane.vgpr[i] for lane in lanes]) for i in range(gcn_isa.NUM_VGPRS)]
    named += [(name, [getattr(lane, name) for lane in lanes])
              for name in ("scc", "exec", "vcc_lo", "vcc_hi", "m0")]
    outputs = sorted({key for lane in lanes for key in lane.outputs})
    named += [(f"attr{attribute}.{component}",
               [lane.outputs.get((attribute, component)) for lane in lanes])
              for attribute, component in outputs]
    return [(name, values) for name, values in named if any(v is not None for v in values)]


def entry(program, words, wave):
    lines = [f"program {program['name']}", "words " + " ".join(f"{w:08x}" for w in words)]
    lines += [" ".join(parts) for parts in program["inputs"]]
    for name, values in registers(wave):
        values = [None if v is None else int(v) for v in values]
        if len(set(values)) == 1:
            lines.append(f"expect {name} {values[0]:#x}")
        else:
            shown = " ".join("-" if v is None else f"{v:#x}" for v in values)
            lines.append(f"expect {name} lanes {shown}")
    lines += [f"event {name} {mask:#x}" for name, mask in wave.events]
    lines += written_lines(wave)
    lines.append("end")
    return "\n".join(lines) + "\n"


def written_lines(wave):
    """'written ADDRESS VALUE...' lines, one per run of consecutive dwords
    that end with another value than they started with."""
    runs = []
    for address, value in sorted(wave.memory.items()):
        if wave.initial_memory.get(address) == value:
            continue
        if runs and runs[-1][0] + 4 * len(runs[-1][1]) == address:
            runs[-1][1].append(value)
        else:
            runs.append((address, [value]))
    return [f"written {address:#x} " + " ".join(f"{v:#x}" for v in values)
            for address, values in runs]


def fixtures(source):
    text = f"# Generated by make_isa_fixtures.py from {source.name}; do not edit.\n"
    for program in read_programs(source):
        words = words_of(program["asm"])
        text += entry(program, words, run(program, words))
    return text


def main():
    outputs = {}
    for source in sorted(HERE.glob("*_programs.s")):
        target = HERE / source.name.replace("_programs.s", "_program_fixtures.txt")
        outputs[target] = fixtures(source)
    write_or_check(outputs, "make_isa_fixtures.py")


if __name__ == "__main__":
    main()
