#!/usr/bin/env python3
"""Writes the numeric constants of the C header (each `#define CNSC_NAME value`) as a
binding's source, so that a code or a size is written once, in the header:
    constants.py HEADER... python|csharp|java OUT
HEADER...: cns_c.h and the version header it includes (cns_c_version.h, in the build
folder), in the order the compiler reads them.

python  cnscard/_constants.py: NAME = value (the prefix CNSC_ dropped).
csharp  ResultCode (CNSC_OK and the CNSC_E_* and CNSC_SW_* codes: Ok, BufferTooSmall,
        SwPinBlocked, ...) and the rest as members of Card (MaxField, PinVerified, ...).
java    the class cns.Constants: NAME = value.
A value is a number or arithmetic over the constants before it; other defines are skipped.
OUT is written only when its text changes, so that what depends on it is not rebuilt."""
import os
import re
import sys


def read(headers):
    """The constants in header order: (name without CNSC_, value, the value as written)."""
    text = "\n".join(open(header, encoding="utf-8").read() for header in headers)
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    constants = []
    values = {}
    for name, written in re.findall(r"^#define\s+CNSC_(\w+)[ \t]+(.+?)\s*$",
                                     text.replace("\\\n", " "), re.M):
        expression = re.sub(r"\bCNSC_(\w+)\b", lambda n: str(values.get(n.group(1), "?")),
                            written)
        if re.fullmatch(r"[-+*() \t0-9a-fA-Fx]*[0-9][-+*() \t0-9a-fA-Fx]*", expression):
            values[name] = eval(expression)  # digits and operators alone
            constants.append((name, values[name], written))
    return constants


def _literal(value, written):
    """The value as the header writes it: hexadecimal stays hexadecimal."""
    if re.fullmatch(r"0[xX][0-9a-fA-F]+", written):
        return "0x%X" % value
    return str(value)


def _pascal(name):
    return "".join(part.capitalize() for part in name.split("_"))


def python(constants):
    lines = ['"""The constants of cns_c.h, written from it by bindings/constants.py."""', ""]
    lines += ["%s = %s" % (name, _literal(value, written)) for name, value, written in constants]
    return "\n".join(lines) + "\n"


def csharp(constants):
    codes, rest = [], []
    for name, value, written in constants:
        if name == "OK" or name.startswith("E_"):
            member, into = _pascal(name[2:] if name.startswith("E_") else name), codes
        elif name.startswith("SW_"):
            member, into = "Sw" + _pascal(name[3:]), codes
        else:
            member, into = _pascal(name), rest
        into.append("        public const int %s = %s;  // CNSC_%s" %
                    (member, _literal(value, written), name))
    return "\n".join([
        "// The constants of cns_c.h, written from it by bindings/constants.py.",
        "namespace CnsCard", "{",
        "    // The result codes a caller tells apart (see cns_c.h); any other is a PC/SC code",
        "    // or a status word, and CardException.Message says what it means.",
        "    public static class ResultCode", "    {", *codes, "    }", "",
        "    public sealed partial class Card", "    {", *rest, "    }", "}", ""])


def java(constants):
    lines = ["package cns;", "",
             "/** The constants of {@code cns_c.h}, written from it at build time. */",
             "public final class Constants {"]
    for name, value, written in constants:
        lines += ["    /** {@code CNSC_%s} of {@code cns_c.h}. */" % name,
                  "    public static final int %s = %s;" % (name, _literal(value, written)), ""]
    lines += ["    private Constants() {}", "}", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) < 4 or sys.argv[-2] not in ("python", "csharp", "java"):
        print(__doc__, file=sys.stderr)
        return 2
    headers, (language, out) = sys.argv[1:-2], sys.argv[-2:]
    constants = read(headers)
    if not constants:
        print("no constant found in " + " ".join(headers), file=sys.stderr)
        return 1
    text = {"python": python, "csharp": csharp, "java": java}[language](constants)
    if os.path.exists(out) and open(out, encoding="utf-8").read() == text:
        return 0
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
