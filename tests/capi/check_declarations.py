#!/usr/bin/env python3
"""Holds the Delphi and VB6/VBA declarations to the C header: every function of cns_c.h is
declared in both, with its parameters in order, each passed the way its C type needs (a
value of 32 or 8 bits, a handle, the address of a 32-bit number, of a handle or of bytes),
the return of the same kind and the calling convention of the DLL; every integer or text
constant of the header has the same value in both. No other function is declared.
    check_declarations.py cns_c.h cns_c_version.h cnsc.pas cnsc.bas"""
import re
import sys

# What travels on the stack or in a register for each parameter.
VALUE32, BYTE, HANDLE, TEXT, ADDRESS32, ADDRESS_OF_HANDLE, NOTHING = (
    "32-bit value", "8-bit value", "handle", "address of bytes", "address of a 32-bit number",
    "address of a handle", "nothing")


def c_kind(declaration, named):
    tokens = [t for t in re.findall(r"\w+|\*", declaration) if t != "const"]
    if named and len(tokens) > 1 and tokens[-1] != "*":
        tokens.pop()  # the parameter's name
    stars = tokens.count("*")
    base = tokens[0]
    if stars == 0:
        return {"void": NOTHING, "int32_t": VALUE32, "uint32_t": VALUE32, "uint8_t": BYTE}[base]
    if base == "cns_card":
        return HANDLE if stars == 1 else ADDRESS_OF_HANDLE
    if base in ("char", "uint8_t"):
        return TEXT
    if base in ("int32_t", "uint32_t"):
        return ADDRESS32
    raise ValueError("no kind for the C type " + declaration)


def number(text):
    text = text.strip().strip("()")
    if text.startswith('"'):
        return text
    text = re.sub(r"^\$|^&H", "0x", text, flags=re.I).rstrip("&")
    return int(text, 0)


def read_c(*paths):
    """The functions and constants of the headers, read in this order."""
    source = re.sub(r"/\*.*?\*/", " ", "\n".join(open(p).read() for p in paths), flags=re.S)
    functions = {}
    for ret, name, params in re.findall(
            r"^CNSC_API\s+([^;]+?)\s*CNS_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", source, re.S | re.M):
        kinds = [] if params.strip() == "void" else [c_kind(p, True) for p in params.split(",")]
        functions[name] = (c_kind(ret, False), kinds)
    constants = {}
    source = source.replace("\\\n", " ")
    for name, value in re.findall(r"^#define\s+(CNSC_\w+)[ \t]+(.+?)\s*$", source, re.M):
        if value.startswith('"'):
            constants[name] = value
            continue
        # A number, or arithmetic over the constants before it (CNSC_VERSION_NUMBER).
        value = re.sub(r"\bCNSC_\w+\b", lambda m: str(constants.get(m.group(0), "?")), value)
        if re.fullmatch(r"[-+*() \t0-9a-fA-Fx]*[0-9][-+*() \t0-9a-fA-Fx]*", value):
            constants[name] = eval(value)  # digits and operators alone
    return functions, constants


PASCAL_TYPES = {"longint": VALUE32, "cardinal": VALUE32, "byte": BYTE, "pcnscard": HANDLE,
                "pansichar": TEXT, "pointer": TEXT, "pcnslongint": ADDRESS32,
                "pcnscardinal": ADDRESS32}
PASCAL_VAR_TYPES = {"longint": ADDRESS32, "cardinal": ADDRESS32, "pcnscard": ADDRESS_OF_HANDLE}


def read_pascal(path):
    source = open(path).read()
    interface = source[source.lower().index("interface"):source.lower().index("implementation")]
    interface = re.sub(r"\{(?!\$)[^}]*\}", " ", interface)  # comments, not directives
    functions = {}
    problems = []
    pattern = re.compile(r"\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
                         r"([^;]*;[^;]*;)", re.I)
    for kind, name, params, ret, tail in pattern.findall(interface):
        kinds = []
        for group in filter(None, (g.strip() for g in (params or "").split(";"))):
            names, type_name = group.rsplit(":", 1)
            by_reference = names.strip().lower().startswith("var ")
            table = PASCAL_VAR_TYPES if by_reference else PASCAL_TYPES
            names = re.sub(r"^(var|const)\s+", "", names.strip(), flags=re.I)
            for _ in names.split(","):
                kinds.append(table.get(type_name.strip().lower(), "unknown " + type_name.strip()))
        result = NOTHING if kind.lower() == "procedure" else PASCAL_TYPES.get(ret.lower(), ret)
        functions[name] = (result, kinds)
        if not re.search(r"\{\$IFDEF MSWINDOWS\}stdcall\{\$ELSE\}cdecl\{\$ENDIF\};\s*external "
                         r"CnscLibrary;", tail):
            problems.append(f"cnsc.pas: {name} is not stdcall on Windows, external CnscLibrary")
    constants = {n: number(v) for n, v in re.findall(r"\b(CNSC_\w+)\s*=\s*([^;]+);", interface)}
    return functions, constants, problems


def vb_kind(param):
    m = re.fullmatch(r"(ByVal|ByRef)\s+\w+\s+As\s+(\w+)", param.strip(), re.I)
    if not m:
        return "unreadable " + param
    passing, type_name = m.group(1).lower(), m.group(2).lower()
    if passing == "byval":
        return {"long": VALUE32, "byte": BYTE, "longptr": HANDLE}.get(type_name, "ByVal " + type_name)
    return {"long": ADDRESS32, "any": TEXT, "byte": TEXT, "longptr": ADDRESS_OF_HANDLE}.get(
        type_name, "ByRef " + type_name)


def read_vb(path):
    text = open(path, newline="").read()
    problems = []
    if "\n" in text.replace("\r\n", ""):
        problems.append("cnsc.bas: a line not ended by CR LF, which VB6 misreads")
    lines = re.sub(r" _\r?\n\s*", " ", text).splitlines()
    branches = {"VBA7": {}, "VB6": {}}
    vba7_lines = {}
    constants = {}
    branch = None
    for line in lines:
        line = line.strip()
        if line == "#If VBA7 Then":
            branch = "VBA7"
        elif line == "#Else" and branch == "VBA7":
            branch = "VB6"
        elif line == "#End If":
            branch = None
        m = re.match(r"Public Const (CNSC_\w+) As \w+ = ([^']+?)\s*(?:'.*)?$", line)
        if m:
            constants[m.group(1)] = number(m.group(2))
        m = re.match(r"(Public|Private) Declare (PtrSafe )?(Function|Sub) (\w+) Lib \"([^\"]+)\""
                     r"(?: Alias \"\w+\")? \(([^)]*)\)(?: As (\w+))?$", line)
        if not m or not m.group(4).startswith("cns_"):
            continue
        if branch is None:
            problems.append(f"cnsc.bas: {m.group(4)} declared outside #If VBA7")
            continue
        name = m.group(4)
        if branch == "VB6":
            # VB6 has no LongPtr: its declaration is the VBA7 one with Long for LongPtr.
            twin = vba7_lines.get(name)
            if twin is None:
                problems.append(f"cnsc.bas: {name} declared for VB6 alone")
            elif line != twin.replace("PtrSafe ", "").replace("LongPtr", "Long"):
                problems.append(f"cnsc.bas: {name}: the VB6 declaration is not the VBA7 one")
            else:
                branches[branch][name] = branches["VBA7"][name]
            continue
        vba7_lines[name] = line
        if m.group(2) is None:
            problems.append(f"cnsc.bas: {name}: a VBA7 declaration needs PtrSafe")
        if m.group(5) != "cnsc.dll":
            problems.append(f"cnsc.bas: {name} from {m.group(5)}")
        params = [p for p in m.group(6).split(",") if p.strip()]
        kinds = [vb_kind(p) for p in params]
        if m.group(3) == "Sub":
            result = NOTHING
        else:
            result = {"long": VALUE32, "longptr": TEXT}.get(m.group(7).lower(), m.group(7))
        branches[branch][name] = (result, kinds)
    return branches, constants, problems


def compare(where, expected, declared, problems):
    for name, (ret, kinds) in expected.items():
        if name not in declared:
            problems.append(f"{where}: {name} is not declared")
            continue
        got_ret, got_kinds = declared[name]
        if len(got_kinds) != len(kinds):
            problems.append(f"{where}: {name} has {len(got_kinds)} parameters, the C function {len(kinds)}")
        for i, (want, got) in enumerate(zip(kinds, got_kinds)):
            if want != got:
                problems.append(f"{where}: {name}, parameter {i + 1}: {got}, the C function takes {want}")
        if got_ret != ret:
            problems.append(f"{where}: {name} returns {got_ret}, the C function {ret}")
    for name in declared:
        if name not in expected:
            problems.append(f"{where}: {name} is not a function of the C interface")


def compare_constants(where, expected, declared, problems):
    for name, value in expected.items():
        if name not in declared:
            problems.append(f"{where}: the constant {name} is missing")
        elif declared[name] != value:
            problems.append(f"{where}: {name} = {declared[name]!r}, the header says {value!r}")
    for name in declared:
        if name not in expected:
            problems.append(f"{where}: the constant {name} is not in the header")


def main():
    *headers, pascal, basic = sys.argv[1:]
    functions, constants = read_c(*headers)
    if not functions:
        print("no function found in " + " ".join(headers))
        return 1
    pas_functions, pas_constants, problems = read_pascal(pascal)
    compare("cnsc.pas", functions, pas_functions, problems)
    compare_constants("cnsc.pas", constants, pas_constants, problems)
    branches, vb_constants, vb_problems = read_vb(basic)
    problems += vb_problems
    for branch, declared in branches.items():
        compare(f"cnsc.bas ({branch})", functions, declared, problems)
    compare_constants("cnsc.bas", constants, vb_constants, problems)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(functions)} functions and {len(constants)} constants declared alike")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
