#!/usr/bin/env python3
"""Writes the programs the recompiler benchmark translates, as a C++ header:
every program of the gcn-exec conformance suite that translates, and
generated compute programs of about 1,000 and 5,000 instructions of three
kinds: straight-line ALU work, branches with EXEC scopes and loops, and
memory-heavy work through the data buffer's V# in s[0:3]. All are assembled
by llvm-mc-14 (bonaire).

Run: make_recompiler_programs.py OUTPUT.h
"""
import random
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2] / "tests"
sys.path.insert(0, str(TESTS / "shader_recompiler" / "frontend"))
sys.path.insert(0, str(TESTS / "tools" / "gcn_exec"))

from make_gcn_fixtures import assemble_programs  # noqa: E402
import conformance  # noqa: E402

SIZES = (1000, 5000)
SEEDS = 3  # programs of each kind and size
USER_SGPRS = 16
VALUES = 32  # v1..v32 hold values, v40.. addresses
SCALARS = range(20, 44)

ALU = [
    "v_add_f32 v{d}, v{a}, v{b}", "v_mul_f32 v{d}, v{a}, v{b}", "v_sub_f32 v{d}, s{s}, v{b}",
    "v_mad_f32 v{d}, v{a}, v{b}, v{c}", "v_fma_f32 v{d}, v{a}, -v{b}, v{c}",
    "v_max_f32 v{d}, v{a}, v{b}", "v_min_f32_e64 v{d}, |v{a}|, v{b}",
    "v_mac_f32 v{d}, v{a}, v{b}", "v_madak_f32 v{d}, v{a}, v{b}, 0x3e800000",
    "v_add_i32 v{d}, vcc, v{a}, v{b}", "v_addc_u32 v{d}, vcc, v{a}, v{b}, vcc",
    "v_mul_lo_u32 v{d}, v{a}, v{b}", "v_mul_hi_u32 v{d}, v{a}, s{s}",
    "v_lshlrev_b32 v{d}, 3, v{a}", "v_lshrrev_b32 v{d}, v{a}, v{b}",
    "v_and_b32 v{d}, 0xff00ff, v{a}", "v_or_b32 v{d}, v{a}, v{b}", "v_xor_b32 v{d}, s{s}, v{b}",
    "v_bfe_u32 v{d}, v{a}, 8, 8", "v_bfi_b32 v{d}, v{a}, v{b}, v{c}",
    "v_cvt_f32_u32 v{d}, v{a}", "v_cvt_i32_f32 v{d}, v{a}", "v_floor_f32 v{d}, v{a}",
    "v_fract_f32 v{d}, v{a}", "v_rcp_f32 v{d}, v{a}", "v_sqrt_f32 v{d}, v{a}",
    "v_exp_f32 v{d}, v{a}", "v_sin_f32 v{d}, v{a}", "v_med3_f32 v{d}, v{a}, v{b}, v{c}",
    "v_cmp_lt_f32 vcc, v{a}, v{b}", "v_cndmask_b32 v{d}, v{a}, v{b}, vcc",
    "v_cmp_gt_u32_e64 s[44:45], v{a}, v{b}", "v_cndmask_b32_e64 v{d}, v{a}, v{b}, s[44:45]",
    "s_add_u32 s{t}, s{s}, s{u}", "s_mul_i32 s{t}, s{s}, s{u}", "s_lshl_b32 s{t}, s{s}, 2",
    "s_and_b32 s{t}, s{s}, 0xffff", "s_cmp_lt_u32 s{s}, s{u}", "s_cselect_b32 s{t}, s{s}, s{u}",
    "s_bfe_u32 s{t}, s{s}, 0x80008",
]
MEMORY = [
    "buffer_load_dword v{d}, v40, s[0:3], 0 offen offset:{o}",
    "buffer_load_dwordx2 v[{d}:{d1}], v40, s[0:3], 0 offen offset:{o}",
    "buffer_load_dwordx4 v[{d}:{d3}], v41, s[0:3], 0 idxen offset:{o}",
    "buffer_load_ubyte v{d}, v40, s[0:3], 0 offen offset:{o}",
    "buffer_store_dword v{a}, v40, s[0:3], 0 offen offset:{o}",
    "buffer_store_dwordx2 v[{a}:{a1}], v40, s[0:3], 0 offen offset:{o}",
    "buffer_store_short v{a}, v40, s[0:3], 0 offen offset:{o}",
    "buffer_atomic_add v{a}, v40, s[0:3], 0 offen offset:{o}",
    "s_buffer_load_dword s{t}, s[0:3], {k}",
    "s_buffer_load_dwordx4 s[{q}:{q3}], s[0:3], {k}",
    "s_waitcnt vmcnt(0) lgkmcnt(0)",
]


class Writer:
    """One generated program, built up line by line."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.lines = ["v_lshlrev_b32 v40, 4, v0", "v_mov_b32 v41, v0"]
        self.lines += [f"v_cvt_f32_u32 v{i}, v0" if i % 2 else f"v_add_i32 v{i}, vcc, {i}, v0"
                       for i in range(1, VALUES + 1)]
        self.lines += [f"s_add_u32 s{s}, s{s % USER_SGPRS}, {s}" for s in SCALARS]
        self.labels = 0
        self.count = len(self.lines)

    def emit(self, line):
        self.lines.append(line)
        self.count += 1

    def label(self):
        self.labels += 1
        return f"l{self.labels}"

    def fields(self):
        r = self.random
        d = r.randint(1, VALUES - 3)
        s, t, u = r.choice(SCALARS), r.choice(SCALARS), r.choice(SCALARS)
        q = r.choice(range(20, 40, 4))
        return dict(d=d, d1=d + 1, d3=d + 3, a=r.randint(1, VALUES - 1), a1=0, b=r.randint(1, VALUES),
                    c=r.randint(1, VALUES), s=s, t=t, u=u, q=q, q3=q + 3,
                    o=4 * r.randint(0, 255), k=4 * r.randint(0, 60))

    def work(self, templates, count):
        for _ in range(count):
            values = self.fields()
            values["a1"] = values["a"] + 1
            self.emit(self.random.choice(templates).format(**values))

    def scope(self, budget, depth):
        """An if, with an else half the time, over part of the budget."""
        r = self.random
        skip, other, end = self.label(), self.label(), self.label()
        saved = f"s[{50 + 2 * depth}:{51 + 2 * depth}]"
        self.emit(f"v_cmp_gt_u32 vcc, {r.randint(1, 63)}, v{r.randint(0, VALUES)}")
        self.emit(f"s_and_saveexec_b64 {saved}, vcc")
        self.emit(f"s_cbranch_execz {skip}")
        half = budget // 2
        self.branchy(half, depth + 1)
        self.lines.append(f"{skip}:")
        if r.random() < 0.5:
            self.emit(f"s_andn2_b64 exec, {saved}, exec")
            self.emit(f"s_cbranch_execz {other}")
            self.branchy(budget - half, depth + 1)
            self.lines.append(f"{other}:")
        self.lines.append(f"{end}:")
        self.emit(f"s_mov_b64 exec, {saved}")

    def loop(self, budget, depth):
        """A scalar counted loop, or one whose lanes leave one by one."""
        r = self.random
        head = self.label()
        counter = f"s{46 + depth}"
        if r.random() < 0.5:
            self.emit(f"s_mov_b32 {counter}, {r.randint(2, 8)}")
            self.lines.append(f"{head}:")
            self.branchy(budget, depth + 1)
            self.emit(f"s_sub_u32 {counter}, {counter}, 1")
            self.emit(f"s_cmp_lg_u32 {counter}, 0")
            self.emit(f"s_cbranch_scc1 {head}")
            return
        saved = f"s[{50 + 2 * depth}:{51 + 2 * depth}]"
        self.emit(f"s_mov_b64 {saved}, exec")
        self.emit("v_mov_b32 v33, 0")
        self.lines.append(f"{head}:")
        self.work(ALU, budget)
        self.emit("v_add_i32 v33, vcc, 1, v33")
        self.emit(f"v_cmp_lt_u32 vcc, v33, v{r.randint(1, VALUES)}")
        self.emit("s_and_b64 exec, exec, vcc")
        self.emit(f"s_cbranch_execnz {head}")
        self.emit(f"s_mov_b64 exec, {saved}")

    def branchy(self, budget, depth):
        while budget > 0:
            kind = self.random.randrange(3) if depth < 3 and budget > 24 else 0
            inner = min(budget, 8 + self.random.randrange(40))
            if kind == 0:
                self.work(ALU, inner)
            elif kind == 1:
                self.scope(inner, depth)
            else:
                self.loop(inner, depth)
            budget -= inner

    def finish(self):
        """The program with its values stored, so none of the work is dead."""
        for first in range(1, VALUES + 1, 4):
            self.emit(f"buffer_store_dwordx4 v[{first}:{first + 3}], v40, s[0:3], 0 offen "
                      f"offset:{4 * first}")
        self.emit("s_endpgm")
        return self.lines


def generated():
    """(name, lines) of every generated program, named kind_size_seed."""
    programs = []
    for size in SIZES:
        for kind, seed in ((kind, seed) for kind in ("straight", "branchy", "memory")
                           for seed in range(SEEDS)):
            writer = Writer(f"{kind}{size}.{seed}")
            budget = size - writer.count - VALUES // 4 - 1
            if kind == "straight":
                writer.work(ALU, budget)
            elif kind == "branchy":
                writer.branchy(budget, 0)
            else:
                while writer.count < size - VALUES // 4 - 1:
                    writer.work(MEMORY, 3)
                    writer.work(ALU, 2)
            programs.append((f"{kind}_{size}_{seed}", writer.finish()))
    return programs


def main():
    output = Path(sys.argv[1])
    suite = conformance.read_cases(sorted((TESTS / "tools" / "gcn_exec" / "programs").glob("*.s")))
    entries = [("suite", case.name, case.asm, case.user_sgprs(4 * len(case.buffer())),
                case.float_mode, case.tgid) for case in suite if case.status[0] == 0]
    generated_sgprs = [0, 0, 0x4000, conformance.DEFAULT_WORD3] + list(range(4, USER_SGPRS))
    entries += [(name.split("_")[1], name, lines, generated_sgprs, 0xC0, [0, 0, 0])
                for name, lines in generated()]
    words = assemble_programs([entry[2] for entry in entries])
    text = ["// Generated by make_recompiler_programs.py; do not edit.", "#pragma once", "",
            "#include <array>", "#include <span>", "#include <string_view>", "",
            '#include "common/types.h"', "", "namespace ZyrnBench::RecompilerPrograms {", "",
            "struct Program {",
            "    std::string_view set;  // suite, 1000 or 5000",
            "    std::string_view name;",
            "    std::span<const u32> user_sgprs; // s[0:3] the data buffer's V#",
            "    u32 float_mode;",
            "    std::array<bool, 3> tgid_enable;",
            "    std::span<const u32> words;",
            "};", ""]
    for index, (program_words, entry) in enumerate(zip(words, entries)):
        body = ", ".join(f"0x{w:08x}" for w in program_words)
        text.append(f"inline constexpr u32 Words{index}[] = {{{body}}};")
        sgprs = ", ".join(f"{w:#x}" for w in entry[3])
        text.append(f"inline constexpr u32 Sgprs{index}[] = {{{sgprs}}};")
    text += ["", f"inline constexpr std::array<Program, {len(entries)}> Programs{{{{"]
    for index, (set_name, name, _, sgprs, float_mode, tgid) in enumerate(entries):
        flags = ", ".join("true" if v else "false" for v in tgid)
        text.append(f'    {{"{set_name}", "{name}", Sgprs{index}, {float_mode:#x}, {{{flags}}}, '
                    f"Words{index}}},")
    text += ["}};", "", "} // namespace ZyrnBench::RecompilerPrograms", ""]
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text("\n".join(text))


if __name__ == "__main__":
    main()
