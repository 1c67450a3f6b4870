"""The bindings' constants come from the C header: a code added to the header appears in
every binding's source, and the files the build wrote hold exactly the header's constants,
read here with check_declarations.py's own reader of the header.
Environment: CNS_CONSTANTS, the files the build wrote ("python=PATH;csharp=PATH;java=PATH",
those that were built); CNS_VERSION_HEADER, the version header the build wrote, which cns_c.h
includes; CNS_VERSION_NUMBER, the project's version as one number."""
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_declarations import read_c  # noqa: E402  (beside this file)

ROOT = os.path.join(HERE, "..", "..")
HEADERS = (os.path.join(ROOT, "capi", "cns_c.h"), os.environ["CNS_VERSION_HEADER"])
GENERATOR = os.path.join(ROOT, "bindings", "constants.py")

# What each language's file says: the C name and the value of each constant.
READERS = {
    "python": lambda text: {"CNSC_" + name: int(value, 0) for name, value in
                            re.findall(r"^(\w+) = (-?\w+)$", text, re.M)},
    "csharp": lambda text: {name: int(value, 0) for value, name in
                            re.findall(r"public const int \w+ = (-?\w+);  // (CNSC_\w+)", text)},
    "java": lambda text: {"CNSC_" + name: int(value, 0) for name, value in
                          re.findall(r"public static final int (\w+) = (-?\w+);", text)},
}


def generate(headers, language, folder):
    out = folder / ("constants." + language)
    subprocess.run([sys.executable, GENERATOR, *map(str, headers), language, str(out)],
                   check=True, timeout=60)
    return out.read_text()


def header_constants(paths):
    return {name: value for name, value in read_c(*paths)[1].items() if isinstance(value, int)}


def test_a_code_added_to_the_header_appears_in_every_binding(tmp_path):
    header = tmp_path / "cns_c.h"
    text = open(HEADERS[0]).read().replace(
        "#define CNSC_PIN_VERIFIED (-2)",
        "#define CNSC_PIN_VERIFIED (-2)\n/* A new code. */\n#define CNSC_E_CARD_ON_FIRE 0x10199\n"
        "#define CNSC_SW_ON_FIRE 0x6F01 /* its status word */\n#define CNSC_MAX_FLAMES \\\n"
        "    (CNSC_MAX_FIELD * 2)")
    header.write_text(text)
    headers = (header, HEADERS[1])
    python, csharp, java = (generate(headers, language, tmp_path)
                            for language in ("python", "csharp", "java"))
    assert ("E_CARD_ON_FIRE = 0x10199\nSW_ON_FIRE = 0x6F01\nMAX_FLAMES = 512\n") in python
    assert ("        public const int CardOnFire = 0x10199;  // CNSC_E_CARD_ON_FIRE\n"
            "        public const int SwOnFire = 0x6F01;  // CNSC_SW_ON_FIRE\n") in csharp
    # A size is no result code: it goes beside Card's other sizes.
    rest = csharp[csharp.index("partial class Card"):]
    assert "        public const int MaxFlames = 512;  // CNSC_MAX_FLAMES\n" in rest
    assert ("    /** {@code CNSC_E_CARD_ON_FIRE} of {@code cns_c.h}. */\n"
            "    public static final int E_CARD_ON_FIRE = 0x10199;\n") in java
    for language, written in (("python", python), ("csharp", csharp), ("java", java)):
        assert READERS[language](written) == header_constants(headers), language


def test_the_names_each_binding_gives(tmp_path):
    python, csharp, java = (generate(HEADERS, language, tmp_path)
                            for language in ("python", "csharp", "java"))
    for line in ("OK = 0", "E_TRUST_FILE = 0x10107", "E_TIMEOUT = -2146435062",
                 "PIN_VERIFIED = -2", "MAX_CERTIFICATE = 32771",
                 "VERSION_NUMBER = " + os.environ["CNS_VERSION_NUMBER"]):
        assert "\n" + line + "\n" in python
    codes = csharp[csharp.index("class ResultCode"):csharp.index("partial class Card")]
    for member in ("Ok = 0;", "BufferTooSmall = 0x10100;", "TrustFile = 0x10107;",
                   "RemovedCard = -2146434967;", "SwPinBlocked = 0x6983;"):
        assert "public const int " + member in codes
    for member in ("MaxCertificate = 32771;", "MaxField = 256;", "PinVerified = -2;",
                   "VersionNumber = " + os.environ["CNS_VERSION_NUMBER"] + ";"):
        assert "public const int " + member in csharp[csharp.index("partial class Card"):]
    assert "public static final int SW_PIN_BLOCKED = 0x6983;" in java


def built_files():
    entries = [e for e in os.environ.get("CNS_CONSTANTS", "").split(";") if e]
    return [tuple(entry.split("=", 1)) for entry in entries]


@pytest.mark.parametrize("language,path", built_files())
def test_the_files_the_build_wrote_hold_the_headers_constants(language, path):
    with open(path) as f:
        assert READERS[language](f.read()) == header_constants(HEADERS)
