#!/usr/bin/env python3
"""Generates the instruction methods of Sirit::Module from the SPIR-V grammar.

Writes two files: a list of member declarations (with the templates' bodies)
that module.h includes inside the class, and the definitions of the other
methods. Every instruction of the core grammar gets a method named after it,
except the few module.h writes by hand; every instruction of each extended
set given gets a method "Op" + its name that emits it through OpExtInst.

The fixed operands of an instruction become typed parameters: ids as Id,
literal integers as u32, literal strings as std::string_view, enumerants as
the spv:: enumerations. Everything from the first optional or variadic
operand on, and the parameters of an enumerant that takes some (a
decoration's literals), and image operands, are a trailing parameter pack,
encoded by Sirit::Instruction.
"""

import argparse
import json
import re
import sys

ID_KINDS = {"IdRef", "IdScope", "IdMemorySemantics"}
# Always trailing arguments: pairs, literals whose width depends on a type, and
# image operands, which are given as one ImageOperands whether the instruction
# requires them or not.
PACKED_KINDS = {
    "PairLiteralIntegerIdRef", "PairIdRefLiteralInteger", "PairIdRefIdRef",
    "LiteralContextDependentNumber", "ImageOperands",
}

# Written by hand in module.h: mode setting goes to sets, constants take typed
# literals, variables, functions and labels keep track of the open function.
HAND_WRITTEN = {
    "OpCapability", "OpExtension", "OpExtInstImport", "OpMemoryModel", "OpEntryPoint",
    "OpExecutionMode", "OpExecutionModeId", "OpConstant", "OpVariable", "OpFunction",
    "OpFunctionEnd", "OpLabel",
}
# Left out: OpModuleProcessed must follow every OpName, which a section of its
# own would be needed for; OpSpecConstantOp's operands are those of the
# instruction it names, which the grammar does not describe.
LEFT_OUT = {"OpModuleProcessed", "OpSpecConstantOp"}
EXCLUDED_CLASSES = {"@exclude"}

DEBUG_STRINGS = {"OpString", "OpSource", "OpSourceContinued", "OpSourceExtension"}
DEBUG_NAMES = {"OpName", "OpMemberName"}

CPP_KEYWORDS = {
    "default", "operator", "class", "struct", "union", "register", "template", "this",
    "new", "delete", "case", "switch", "return", "const", "volatile", "signed", "unsigned",
    "int", "float", "double", "char", "bool", "void", "auto", "do", "for", "while", "if",
    "else", "goto", "break", "continue", "static", "extern", "inline", "typename", "using",
    "namespace", "public", "private", "protected", "virtual", "friend", "explicit",
    "mutable", "export", "module", "import", "and", "or", "not", "xor",
}


def snake_case(text):
    text = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", text)
    text = re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_").lower()
    return text


def param_name(operand, taken):
    raw = operand.get("name", "")
    # Names such as "'Member 0 type', +\n'member 1 type', ..." describe a list.
    raw = raw.split(",")[0].strip().strip("'")
    name = snake_case(raw) or snake_case(operand["kind"])
    if name[0].isdigit():
        name = "operand_" + name
    if name in CPP_KEYWORDS:
        name += "_"
    base, n = name, 2
    while name in taken:
        name = f"{base}_{n}"
        n += 1
    taken.add(name)
    return name


class Grammar:
    def __init__(self, core):
        self.kinds = {k["kind"]: k for k in core["operand_kinds"]}
        self.parametrised = {
            k["kind"] for k in core["operand_kinds"]
            if any(e.get("parameters") for e in k.get("enumerants", []))
        }

    def cpp_type(self, kind):
        if kind in ID_KINDS:
            return "Id"
        if kind in ("LiteralInteger", "LiteralExtInstInteger"):
            return "u32"
        if kind == "LiteralString":
            return "std::string_view"
        if kind == "LiteralSpecConstantOpInteger":
            return "spv::Op"
        category = self.kinds[kind]["category"]
        if category == "ValueEnum":
            return f"spv::{kind}"
        if category == "BitEnum":
            return f"spv::{kind}Mask"
        sys.exit(f"generate_ops: no parameter type for operand kind {kind}")


class Method:
    """One generated method: its signature and how its words are made."""

    def __init__(self, grammar, name, operands):
        self.name = name
        self.has_type = False
        self.has_result = False
        self.params = []  # (type, name)
        self.pack = False
        taken = set()
        for operand in operands:
            kind, quantifier = operand["kind"], operand.get("quantifier", "")
            if kind == "IdResultType":
                self.has_type = True
                taken.add("result_type")
                self.params.append(("Id", "result_type"))
                continue
            if kind == "IdResult":
                self.has_result = True
                continue
            if self.pack:
                continue
            if quantifier or kind in PACKED_KINDS:
                self.pack = True
                continue
            self.params.append((grammar.cpp_type(kind), param_name(operand, taken)))
            if kind in grammar.parametrised:
                self.pack = True
        self.variable_length = self.pack or any(t == "std::string_view" for t, _ in self.params)

    @property
    def return_type(self):
        return "Id" if self.has_result else "void"

    @property
    def result_index(self):
        return 2 if self.has_type else 1

    def signature(self, qualified=False):
        params = [f"{t} {n}" for t, n in self.params]
        if self.pack:
            params.append("const Operands&... operands")
        prefix = "Module::" if qualified else ""
        return f"{self.return_type} {prefix}{self.name}({', '.join(params)})"


def word_of(cpp_type, name):
    if cpp_type == "Id":
        return f"{name}.value"
    if cpp_type == "u32":
        return name
    return f"static_cast<u32>({name})"


def fixed_words(method, result="0"):
    """The words of the fixed operands, the result id's slot as `result`."""
    words_list = []
    for index, (cpp_type, name) in enumerate(method.params):
        words_list.append(word_of(cpp_type, name))
        if index == 0 and method.has_type:
            words_list.append(result)
    if method.has_result and not method.has_type:
        words_list.insert(0, result)
    return words_list


def place_words(method, section, dedupe, op, count, extra=()):
    """The statements that place an instruction of known length. Words go
    straight to the section: a word list built on the stack and copied costs
    a store-forwarding stall per instruction."""
    header = f"Header(spv::Op::{op}, {count})"
    if dedupe and method.has_result:
        words = "{" + ", ".join([header] + fixed_words(method) + list(extra)) + "}"
        return [f"return Declare({words}, {method.result_index});"]
    if not method.has_result:
        return [f"PlaceWords({section}, " + ", ".join([header] + fixed_words(method) +
                                                      list(extra)) + ");"]
    return ["const Id placed_id = NewId();",
            f"PlaceWords({section}, " + ", ".join([header] + fixed_words(method, "placed_id.value") +
                                                  list(extra)) + ");",
            "return placed_id;"]


def core_body(method, op, section, dedupe):
    """The statements that build and place core instruction `op`."""
    if not method.variable_length:
        count = 1 + len(fixed_words(method))
        return place_words(method, section, dedupe, op, count)
    lines = []
    in_place = not (method.has_result and dedupe)
    # Built where it stays, unless it may turn out to be a duplicate.
    target = section if in_place else "Scratch()"
    lines.append(f"Instruction inst{{{target}, spv::Op::{op}}};")
    for index, (cpp_type, name) in enumerate(method.params):
        if index == 0 and method.has_type:
            lines.append("inst.Add(result_type);")
            lines.append("inst.AddResult();")
            continue
        lines.append(f"inst.Add({name});")
    if method.has_result and not method.has_type:
        lines.insert(1, "inst.AddResult();")
    if method.pack:
        lines.append("(inst.Add(operands), ...);")
    if not in_place:
        lines.append(f"return Declare(inst.Finish(), {method.result_index});")
    elif method.has_result:
        lines.append(f"return Placed(inst.Finish(), {method.result_index});")
    else:
        lines.append("inst.Finish();")
    if not method.pack or any(t == "std::string_view" for t, _ in method.params):
        return lines
    # Trailing operands of one word each (ids, enumerants, literals such as
    # composite indices) make an instruction of a length known at compile
    # time, placed as the fixed-length ones are.
    count = f"{1 + len(fixed_words(method))} + sizeof...(Operands)"
    placed = place_words(method, section, dedupe, op, count, ["OperandWord(operands)..."])
    return (["if constexpr ((OneWordOperand<Operands> && ...)) {"] +
            ["    " + line for line in placed] + ["} else {"] +
            ["    " + line for line in lines] + ["}"])


def ext_body(method, set_name, opcode):
    lines = [f"Instruction inst = BeginExtInst(ExtSet::{set_name}, result_type, {opcode});"]
    for cpp_type, name in method.params[1:]:
        lines.append(f"inst.Add({name});")
    if method.pack:
        lines.append("(inst.Add(operands), ...);")
    lines.append("return Placed(inst.Finish(), 2);")
    return lines


def section_of(inst):
    name, cls = inst["opname"], inst["class"]
    if name in DEBUG_STRINGS:
        return "debug_strings"
    if name in DEBUG_NAMES:
        return "debug_names"
    if cls == "Annotation":
        return "annotations"
    if cls in ("Type-Declaration", "Constant-Creation") or name.startswith("OpType"):
        return "declarations"
    return "code"


def set_enum_name(import_name):
    parts = re.split(r"[^A-Za-z0-9]+", import_name)
    return "".join(p[:1].upper() + p[1:] for p in parts if p)


def emit(method, body, declarations, definitions):
    if method.pack:
        declarations.append("template <typename... Operands>")
        declarations.append(method.signature() + " {")
        declarations.extend("    " + line for line in body)
        declarations.append("}")
    else:
        declarations.append(method.signature() + ";")
        definitions.append(method.signature(qualified=True) + " {")
        definitions.extend("    " + line for line in body)
        definitions.append("}")
        definitions.append("")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--core", required=True, help="spirv.core.grammar.json")
    parser.add_argument("--extinst", action="append", default=[],
                        metavar="IMPORT_NAME=GRAMMAR", help="an extended instruction set")
    parser.add_argument("--inc", required=True, help="declarations to write")
    parser.add_argument("--cpp", required=True, help="definitions to write")
    args = parser.parse_args()

    with open(args.core) as f:
        core = json.load(f)
    grammar = Grammar(core)
    declarations, definitions = [], []
    names = set()

    def claim(name):
        if name in names:
            sys.exit(f"generate_ops: two instructions make the method {name}")
        names.add(name)

    for inst in core["instructions"]:
        op = inst["opname"]
        if inst["class"] in EXCLUDED_CLASSES or op in LEFT_OUT or op in HAND_WRITTEN:
            continue
        claim(op)
        method = Method(grammar, op, inst.get("operands", []))
        section = section_of(inst)
        dedupe = (section == "declarations" and method.has_result
                  and not op.startswith("OpSpecConstant"))
        emit(method, core_body(method, op, section, dedupe), declarations, definitions)

    sets = []
    for spec in args.extinst:
        import_name, path = spec.split("=", 1)
        set_name = set_enum_name(import_name)
        sets.append((set_name, import_name))
        with open(path) as f:
            ext = json.load(f)
        for inst in ext["instructions"]:
            name = "Op" + inst["opname"]
            if name in HAND_WRITTEN:
                sys.exit(f"generate_ops: {name} of {import_name} is a core method")
            claim(name)
            operands = [{"kind": "IdResultType"}, {"kind": "IdResult"}] + inst.get("operands", [])
            method = Method(grammar, name, operands)
            emit(method, ext_body(method, set_name, inst["opcode"]), declarations, definitions)

    header = [
        "// Generated by generate_ops.py from the SPIR-V grammar; do not edit.",
        "",
        "// The extended instruction sets with methods below, imported on first use.",
        "enum class ExtSet : u32 {",
    ]
    header += [f"    {name}," for name, _ in sets]
    header += ["    Count,", "};"]
    header.append("static constexpr std::array<std::string_view, "
                  f"{len(sets)}> ExtSetImportNames{{")
    header += [f'    "{import_name}",' for _, import_name in sets]
    header += ["};", ""]
    with open(args.inc, "w") as f:
        f.write("\n".join(header + declarations) + "\n")
    with open(args.cpp, "w") as f:
        f.write("// Generated by generate_ops.py from the SPIR-V grammar; do not edit.\n")
        f.write('#include "shader_recompiler/backend/spirv/sirit/module.h"\n\n')
        f.write("namespace Sirit {\n\n")
        f.write("\n".join(definitions))
        f.write("} // namespace Sirit\n")


if __name__ == "__main__":
    main()
