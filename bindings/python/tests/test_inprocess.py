"""The cnscard package on the in-process simulated card: results, errors, PIN handling."""
import builtins
import concurrent.futures
import contextlib
import multiprocessing
import os
import pathlib
import pickle
import shutil
import subprocess
import sys

import pytest

import cnscard
from conftest import APPLICATION_CARD, DEMO_CERT, DEMO_FIELDS, PACKAGE, run_in_threads

E_INVALID_ARGUMENT = 0x10101
E_MALFORMED_RECORD = 0x10102
E_CARD_DESCRIPTION = 0x10104
CardError, PinError = cnscard.CardError, cnscard.PinError


def test_demo_card_reads_every_file():
    with open(DEMO_CERT, "rb") as f:
        der = f.read()
    with cnscard.open_simulated() as card:
        assert card.certificate() == der
        raw = card.personal_raw()
        assert (len(raw), raw[:16]) == (124, b"00007C08DEMO0001")
        assert card.personal() == DEMO_FIELDS
        card.verify_pin("12345")


# Each row: the PINs presented in turn to a card whose PIN 1 is 1234 with three tries, and
# what each gave: None (accepted), or (error class, code, tries_left).
PIN_SEQUENCES = [
    (["1234"], [None]),
    (["0000", "1234"], [(PinError, 0x63C2, 2), None]),
    # The try that uses up the last one already answers 6983.
    (["0000", "0000", "0000", "1234"],
     [(PinError, 0x63C2, 2), (PinError, 0x63C1, 1), (PinError, 0x6983, 0),
      (PinError, 0x6983, 0)]),
    # An empty PIN is refused before it is sent, so it costs no try.
    (["", "0000"], [(CardError, E_INVALID_ARGUMENT, None), (PinError, 0x63C2, 2)]),
    # So is a PIN holding a NUL (a C string's terminator passed along, say).
    ([b"12\x0034", "1234\x00", bytearray(1), "0000"],
     [(CardError, E_INVALID_ARGUMENT, None)] * 3 + [(PinError, 0x63C2, 2)]),
]


def test_the_c_headers_codes_and_sizes_by_name():
    assert (cnscard.OK, cnscard.E_TRUST_FILE, cnscard.E_TIMEOUT, cnscard.SW_PIN_BLOCKED,
            cnscard.PIN_VERIFIED, cnscard.MAX_FIELD) == (0, 0x10107, -2146435062, 0x6983, -2, 256)
    with cnscard.open_simulated() as card:
        with pytest.raises(CardError) as caught:
            card.verify_pin(b"")
    assert caught.value.code == cnscard.E_INVALID_ARGUMENT


def test_the_layout_the_reads_found():
    with open(DEMO_CERT, "rb") as f:
        der = f.read()
    with cnscard.open_simulated(APPLICATION_CARD) as card:
        assert card.layout == ""
        assert card.certificate() == der
        assert card.layout == "application"
        assert card.personal() == DEMO_FIELDS
    with cnscard.open_simulated() as card:
        assert card.personal() == DEMO_FIELDS
        assert card.layout == "classic"


@pytest.mark.parametrize("pins,outcomes", PIN_SEQUENCES)
def test_pin_tries_and_blocking(describe, pins, outcomes):
    with cnscard.open_simulated(describe("pin 1 1234 tries=3\n")) as card:
        for pin, outcome in zip(pins, outcomes):
            if outcome is None:
                assert card.verify_pin(pin) is None
                continue
            error, code, tries = outcome
            with pytest.raises(cnscard.CardError) as caught:
                card.verify_pin(pin)
            assert type(caught.value) is error
            assert caught.value.code == code
            assert caught.value.text == cnscard._lib.cns_result_text(code).decode()
            if tries is not None:
                assert caught.value.tries_left == tries


def test_pin_forms_and_references(describe):
    # "12é4" as UTF-8: 31 32 C3 A9 34, padded with FF.
    path = describe("pin 1 1234\npin 2 hex:3132C3A934FFFFFF\n")
    with cnscard.open_simulated(path) as card:
        for pin in ["1234", b"1234", bytearray(b"1234"), memoryview(b"1234")]:
            card.verify_pin(pin)
        card.verify_pin("12é4", ref=2)
        card.verify_pin(b"1234", ref=0x81)  # bit 8 is set in any case
        # An unknown reference, and a PIN over 255 bytes (refused unsent): no PinError.
        for pin, ref, code in [("1234", 3, 0x6A88), (b"1" * 256, 1, 0x6700)]:
            with pytest.raises(cnscard.CardError) as caught:
                card.verify_pin(pin, ref=ref)
            assert (type(caught.value), caught.value.code) == (cnscard.CardError, code)
        for pin, ref, error in [(1234, 1, TypeError), (None, 1, TypeError), ("1234", 256, ValueError),
                                ("1234", -1, ValueError), ("1234", True, TypeError),
                                ("1234", "1", TypeError)]:
            with pytest.raises(error):
                card.verify_pin(pin, ref=ref)
        card.verify_pin("1234")  # no refusal above cost a try


def _holder_in_worker(path, pin):
    with cnscard.open_simulated(path) as card:
        card.verify_pin(pin)
        return card.holder()


def test_pin_status_change_and_unblock(describe):
    path = describe("pin 1 1234\npuk 1 87654321 tries=3\npin 2 5555 left=0\n")
    with cnscard.open_simulated(path) as card:
        assert card.pin_status() == cnscard.PinStatus(False, 3)
        assert card.pin_status(ref=2) == cnscard.PinStatus(False, 0)
        assert card.pin_status(ref=9) == cnscard.PinStatus(False, None)  # does not tell
        with pytest.raises(PinError) as caught:
            card.change_pin(b"9999", b"5678")
        assert (caught.value.code, caught.value.tries_left, caught.value.text) == (
            0x63C2, 2, "63C2: wrong PIN, 2 tries left")
        card.change_pin(bytearray(b"1234"), "5678")
        assert card.pin_status() == cnscard.PinStatus(True, None)
        with pytest.raises(PinError) as caught:
            card.unblock_pin(b"00000000", b"4444")
        assert (caught.value.code, caught.value.tries_left, caught.value.text) == (
            0x63C2, 2, "63C2: wrong PUK, 2 tries left; the card blocks for good when none are "
                       "left")
        again = pickle.loads(pickle.dumps(caught.value))
        assert (again.text, again.tries_left) == (caught.value.text, 2)
        card.unblock_pin(b"87654321")
        assert card.pin_status() == cnscard.PinStatus(False, 3)
        card.verify_pin(b"5678")  # kept
        card.unblock_pin(b"87654321", new=b"4444")
        card.verify_pin(b"4444")
        for call in (lambda: card.change_pin(b"123", b"4444"),
                     lambda: card.change_pin(b"4444", b"123456789"),
                     lambda: card.unblock_pin(b"876543210")):
            with pytest.raises(CardError) as caught:
                call()
            assert (type(caught.value), caught.value.code) == (CardError, E_INVALID_ARGUMENT)
        with pytest.raises(TypeError):
            card.change_pin(1234, b"5678")
        with pytest.raises(ValueError):
            card.pin_status(ref=256)


def test_change_and_unblock_wipe_their_copies(monkeypatch):
    seen = []

    def secrets(handle, reference, first, first_length, second, second_length, tries):
        seen.append((bytes(first[:first_length]), first,
                     None if second is None else bytes(second[:second_length]), second))
        return 0x63C1

    with cnscard.open_simulated() as card:
        monkeypatch.setattr(cnscard._lib, "cns_change_pin", secrets)
        monkeypatch.setattr(cnscard._lib, "cns_unblock_pin", secrets)
        for call in (lambda: card.change_pin(b"1234", bytearray(b"5678")),
                     lambda: card.unblock_pin("87654321")):
            with pytest.raises(PinError):
                call()
    assert [(s[0], s[2]) for s in seen] == [(b"1234", b"5678"), (b"87654321", None)]
    for _, first, _, second in seen:
        assert bytes(first) == b"\0" * len(first)
        assert second is None or bytes(second) == b"\0" * len(second)


def test_check_against_the_issuers_given(describe, tmp_path):
    chain = os.path.join(os.path.dirname(DEMO_CERT), "..", "..", "tests", "holder", "chain")
    issuers = tmp_path / "issuers.pem"
    with open(os.path.join(chain, "root.pem"), "rb") as root, \
            open(os.path.join(chain, "intermediate.pem"), "rb") as intermediate:
        issuers.write_bytes(root.read() + intermediate.read())
    record = "file 3F00/1100/1102 record:%s\n" % "|".join(DEMO_FIELDS)
    cases = [
        ("card-good.der", None, "passed",
         "a chain of 3 to the root CN=CNS Test Root,O=CNS Test,C=IT"),
        ("card-revoked.der", os.path.join(chain, "intermediate.crl"), "failed",
         "the card's certificate is revoked by the CRL of CN=CNS Test Issuing CA,O=CNS Test,"
         "C=IT"),
        ("card-revoked.der", [pathlib.Path(chain) / "root.crl",
                              os.path.join(chain, "intermediate.crl")], "failed",
         "the card's certificate is revoked by the CRL of CN=CNS Test Issuing CA,O=CNS Test,"
         "C=IT"),
        ("card-wrong-ku.der", [], "failed",
         "the key usage of the card's certificate does not permit digital signature"),
    ]
    for certificate, crl, result, detail in cases:
        path = describe(record + "file 3F00/1100/1101 @%s\n" % os.path.join(chain, certificate))
        with cnscard.open_simulated(path) as card:
            checks = card.check(ca=issuers, crl=crl)
            assert checks["certificate_chain_valid"] == cnscard.Check(result, detail), certificate
            assert card.check()["certificate_chain_valid"].result == "not applicable"
    with cnscard.open_simulated() as card:
        with pytest.raises(CardError) as caught:
            card.check(ca=tmp_path / "missing.pem")
        assert caught.value.code == 0x10107
        with pytest.raises(ValueError):
            card.check(crl=os.path.join(chain, "root.crl"))
        with pytest.raises(ValueError):
            card.check(ca="a\0b")


def test_results_and_errors_cross_a_process_pool(describe):
    """A worker process's refusal reaches the parent as itself, not as BrokenProcessPool."""
    pin_only = describe("pin 1 1234 tries=3\n")
    context = multiprocessing.get_context("spawn")  # the parent unpickles in a fresh import
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        wrong = pool.submit(_holder_in_worker, pin_only, "0000")
        no_record = pool.submit(_holder_in_worker, pin_only, "1234")
        demo = pool.submit(_holder_in_worker, None, bytearray(b"12345"))
        with pytest.raises(cnscard.PinError) as refused:
            wrong.result(60)
        with pytest.raises(cnscard.CardError) as missing:
            no_record.result(60)
        assert demo.result(60).fiscal_code == "RSSMRA80A41H501Y"
    assert (refused.value.code, refused.value.tries_left, str(refused.value)) == (
        0x63C2, 2, cnscard._lib.cns_result_text(0x63C2).decode())
    assert (type(missing.value), missing.value.code, missing.value.text) == (
        cnscard.CardError, 0x6A82, cnscard._lib.cns_result_text(0x6A82).decode())
    again = pickle.loads(pickle.dumps(refused.value))
    assert (type(again), again.args, again.tries_left) == (cnscard.PinError, (0x63C2, 2), 2)


@pytest.mark.parametrize("pin,expected,result", [
    ("12345", b"12345", 0),
    (bytearray(b"99"), b"99", 0x63C2),
    (b"\x00\xff", b"\x00\xff", RuntimeError("the call failed")),
])
def test_pin_copy_is_wiped_on_every_way_out(monkeypatch, pin, expected, result):
    seen = {}

    def verify(handle, reference, buffer, length, tries):
        seen["during"] = bytes(buffer[:length])
        seen["buffer"] = buffer
        if isinstance(result, Exception):
            raise result
        return result

    with cnscard.open_simulated() as card:
        monkeypatch.setattr(cnscard._lib, "cns_verify_pin", verify)
        with pytest.raises((CardError, RuntimeError)) if result else contextlib.nullcontext():
            card.verify_pin(pin)
    assert seen["during"] == expected
    assert bytes(seen["buffer"]) == b"\0" * len(expected)
    if isinstance(pin, bytearray):
        assert pin == bytearray(expected)  # the caller's own bytes are the caller's


@pytest.mark.parametrize("record,fields,code", [
    ("record:A|BC", ["A", "BC"], 0),
    ("text:00000A01A02BC", ["A", "BC"], 0),
    ("text:00000A01A02BCextra after the length", ["A", "BC"], 0),
    ("text:ZZ000A01A02BC", None, E_MALFORMED_RECORD),  # a length that is not hex
    ("text:00000A05AB", None, E_MALFORMED_RECORD),  # shorter than its lengths claim
    ("text:0000", None, E_MALFORMED_RECORD),  # shorter than its header
    ("hex:30 30 30 30 30 41 30 32 41 00", ["A\x00"], 0),  # a field's bytes as they are
])
def test_personal_records(describe, record, fields, code):
    path = describe("file 3F00/1100/1102 %s\n" % record)
    raw = record[5:].encode() if record.startswith("text:") else None
    with cnscard.open_simulated(path) as card:
        if raw is not None:
            assert card.personal_raw() == raw
        if code:
            with pytest.raises(cnscard.CardError) as caught:
                card.personal()
            assert caught.value.code == code
        else:
            assert card.personal() == fields
        assert card.personal_raw()  # a failed split leaves the card usable


def test_a_file_of_whole_chunks_ended_by_6b00_reads_whole(describe):
    # 256 bytes; the card answers 6B00 to the read at its end, as some cards do.
    data = b"00000A01A02BC".ljust(256, b" ")
    path = describe("file 3F00/1100/1102 end=6B00 hex:%s\n" % data.hex())
    with cnscard.open_simulated(path) as card:
        assert card.personal_raw() == data
        assert card.personal() == ["A", "BC"]
        assert (card.holder().issuer, card.holder().issue_date) == ("A", "BC")


@pytest.mark.parametrize("contents,certificate,code", [
    (b"\x30\x82\x00\x02\xAA\xBB\xCC", b"\x30\x82\x00\x02\xAA\xBB", 0),  # header total + 4
    (b"\x30\x82\x80\x00\xAA", b"", 0),  # a negative total reads nothing
    (b"\x30\x82\x7F\xFB" + bytes(range(256)) * 127 + bytes(251),
     b"\x30\x82\x7F\xFB" + bytes(range(256)) * 127 + bytes(251), 0),  # 32767 bytes
    (b"\x30\x82", None, 0x6282),  # under the 4 header bytes
])
def test_certificates(describe, contents, certificate, code):
    path = describe("file 3F00/1100/1101 @cert.der\n", **{"cert.der": contents})
    with cnscard.open_simulated(path) as card:
        if code:
            with pytest.raises(cnscard.CardError) as caught:
                card.certificate()
            assert caught.value.code == code
        else:
            assert card.certificate() == certificate


def test_missing_files_and_bad_descriptions(describe, tmp_path):
    with cnscard.open_simulated(describe("pin 1 1234\n")) as card:
        for read in [card.certificate, card.personal_raw, card.personal]:
            with pytest.raises(cnscard.CardError) as caught:
                read()
            assert caught.value.code == 0x6A82  # file not found
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)  # nobody writes to it: a read would wait for ever
    for path in [str(tmp_path / "missing.txt"), describe("no such directive\n"), str(tmp_path),
                 "/dev/zero", fifo]:
        with pytest.raises(cnscard.CardError) as caught:
            cnscard.open_simulated(path)
        assert caught.value.code == E_CARD_DESCRIPTION
    good = describe("pin 1 1234\n")
    for path in [pathlib.Path(good), good.encode()]:
        cnscard.open_simulated(path).close()
    with pytest.raises(ValueError):
        cnscard.open_simulated(good + "\0.txt")
    with pytest.raises(TypeError):
        cnscard.open_simulated(42)


def test_a_closed_card_refuses_every_call():
    with cnscard.open_simulated() as card:
        pass
    card.close()  # again: nothing
    for call in [card.certificate, card.personal_raw, card.personal,
                 lambda: card.verify_pin("12345")]:
        with pytest.raises(ValueError, match="closed"):
            call()


def test_threads_sharing_one_card_take_turns():
    with cnscard.open_simulated() as card:
        def work():
            for _ in range(20):
                assert card.personal() == DEMO_FIELDS

        run_in_threads(work, 6)


def test_errors_describe_themselves():
    e = cnscard.CardError(0x6983)
    assert (e.code, str(e)) == (0x6983, e.text)
    assert e.text and "6983" in e.text
    assert cnscard.CardError(-2146435069).text.startswith("SCARD_E_INVALID_HANDLE")
    assert issubclass(cnscard.PinError, cnscard.CardError)


def test_timeout_and_reader_arguments_are_checked_before_any_wait():
    for timeout, error in [(-1, ValueError), (float("nan"), ValueError),
                           (float("inf"), ValueError), (5e6, ValueError), ("5", TypeError),
                           (None, TypeError), (True, TypeError)]:
        with pytest.raises(error):
            cnscard.open(timeout=timeout)
    with pytest.raises(ValueError):
        cnscard.open("Virtual\0PCD", timeout=0)


@pytest.mark.parametrize("platform,pointer_size,loader,names", [
    ("linux", 8, "CDLL", ["libcnsc.so.1", "libcnsc.so"]),
    ("win32", 4, "WinDLL", ["cnsc.dll"]),  # __stdcall, as CNS_CALL on 32-bit Windows
    ("win32", 8, "CDLL", ["cnsc.dll"]),  # one convention on x64
])
def test_calling_convention_and_file_name_by_platform(monkeypatch, platform, pointer_size,
                                                      loader, names):
    library = sys.modules["cnscard._library"]
    monkeypatch.setattr(library.ctypes, "WinDLL", "WinDLL", raising=False)
    monkeypatch.setattr(library.ctypes, "CDLL", "CDLL")
    monkeypatch.setattr(library.sys, "platform", platform)
    monkeypatch.setattr(library.struct, "calcsize", lambda fmt: pointer_size)
    assert (library._loader(), library._file_names()) == (loader, names)


# A caller of the installed package, checked by mypy: the one error is the wrong type.
TYPED_CALLER = """import cnscard

def read(card: cnscard.Card) -> bytes:
    fiscal_code: str = card.holder().fiscal_code or ""
    return card.certificate() + fiscal_code.encode()

wrong: str = cnscard.open_simulated().certificate()
"""


def test_venv_install_finds_the_library_by_variable_beside_the_package_or_not_at_all(tmp_path):
    """The README's recipe: Debian's venv and pip, no network. The library is found through
    CNS_LIBRARY, beside the package, or not at all (a clear ImportError); the installed
    package carries its version and its type hints."""
    library = os.environ["CNS_LIBRARY"]
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info",
                                                                   "build"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    python = str(venv / "bin" / "python")
    pip = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                          "--no-index", "--no-cache-dir", str(source)], capture_output=True,
                         text=True, timeout=120)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    env = {k: v for k, v in os.environ.items() if k not in ("CNS_LIBRARY", "PYTHONPATH")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    def run(code, **extra):
        return subprocess.run([python, "-c", code], env=dict(env, **extra), cwd=tmp_path,
                              capture_output=True, text=True, timeout=60)

    read = ("import cnscard, importlib.metadata as m; print(cnscard.open_simulated()."
            "personal()[3], cnscard.__version__, m.version('cnscard'))")
    # The library and the installed distribution carry the project's version.
    expected = "ROSSI {0} {0}\n".format(os.environ["CNS_EXPECTED_VERSION"])
    p = run(read, CNS_LIBRARY=library)
    assert (p.returncode, p.stdout) == (0, expected), p.stderr
    p = run(read, CNS_LIBRARY=str(tmp_path / "nothing.so"))
    assert p.returncode == 1 and "ImportError: CNS_LIBRARY=" in p.stderr
    p = run(read)
    assert p.returncode == 1 and "ImportError: the CNS library" in p.stderr
    p = run("import sysconfig; print(sysconfig.get_paths()['purelib'])")
    shutil.copy(library, os.path.join(p.stdout.strip(), "cnscard", "libcnsc.so"))
    p = run(read)
    assert (p.returncode, p.stdout) == (0, expected), p.stderr

    (tmp_path / "caller.py").write_text(TYPED_CALLER)
    mypy = subprocess.run([python, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(tmp_path / "mypy"), "caller.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert mypy.stdout == ('caller.py:7: error: Incompatible types in assignment (expression has'
                           ' type "bytes", variable has type "str")  [assignment]\n'), mypy.stderr


def test_the_package_is_typed_throughout(tmp_path):
    package = os.path.join(PACKAGE, "cnscard")
    mypy = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                           str(tmp_path), package], capture_output=True, text=True, timeout=120)
    assert mypy.returncode == 0, mypy.stdout + mypy.stderr


def test_star_import_keeps_the_builtin_open():
    names = {}
    exec("from cnscard import *", names)  # every name of __all__ exists
    assert "open" not in names and "Card" in names
    assert cnscard.open is not builtins.open


def test_holder_of_the_demo_card():
    with cnscard.open_simulated() as card:
        holder = card.holder()
    assert holder == cnscard.Holder(
        issuer="DEMO0001", issue_date="2026-01-01", expiry_date="2035-12-31", surname="ROSSI",
        given_name="MARIA", birth_date="1980-01-01", sex="F", height="",
        fiscal_code="RSSMRA80A41H501Y",
        extra={"field_10": "ITA", "field_11": "ROMA", "field_12": "VIA DELLE PROVE 1 00100 ROMA"},
        not_dates=())


# Each row: a record's fields, and the Holder it gives (missing fields are None; dates that
# are not calendar dates stay as they are and are named in not_dates).
HOLDER_RECORDS = [
    (["X", "29022025", "1980-01-01"],
     dict(issuer="X", issue_date="29022025", expiry_date="1980-01-01", not_dates=("issue_date", "expiry_date"))),
    (["", "", "", "", "", "", "", "", "", "", "\xe9"],
     dict(issuer="", issue_date="", expiry_date="", surname="", given_name="", birth_date="",
          sex="", height="", fiscal_code="", extra={"field_10": "", "field_11": "\xe9"})),
    ([], {}),
]


@pytest.mark.parametrize("fields,expected", HOLDER_RECORDS)
def test_holder_names_dates_and_positions(describe, fields, expected):
    record = "".join("%02X" % len(f.encode("latin-1")) + f for f in fields)
    data = ("%06X" % (6 + len(record.encode("latin-1")))) + record
    path = describe("file 3F00/1100/1102 hex:%s\n" % data.encode("latin-1").hex())
    with cnscard.open_simulated(path) as card:
        holder = card.holder()
    values = {key: None for key in ["issuer", "issue_date", "expiry_date", "surname",
                                    "given_name", "birth_date", "sex", "height", "fiscal_code"]}
    values.update(extra={}, not_dates=())
    values.update(expected)
    assert holder == cnscard.Holder(**values)


def test_checks_of_a_consistent_holder_and_of_mismatches(describe):
    with cnscard.open_simulated() as card:
        checks = card.check()
    assert list(checks) == ["fiscal_code_valid", "birth_date_matches_fiscal_code",
                            "sex_matches_fiscal_code", "fiscal_code_matches_certificate",
                            "card_valid_now", "certificate_valid_now",
                            "certificate_chain_valid"]
    assert checks.pop("certificate_chain_valid") == cnscard.Check(
        "not applicable", "no issuers given to check against")
    assert {c.result for c in checks.values()} == {"passed"}
    assert checks["fiscal_code_valid"] == cnscard.Check("passed", "16 characters")

    fields = list(DEMO_FIELDS)
    fields[6] = "M"
    path = describe("file 3F00/1100/1102 record:%s\n" % "|".join(fields))
    with cnscard.open_simulated(path) as card:
        checks = card.check()
    assert checks["sex_matches_fiscal_code"] == cnscard.Check("failed",
                                                          "the fiscal code gives F, the card M")
    assert checks["certificate_valid_now"] == cnscard.Check(
        "not applicable", "no certificate: 6A82: file or application not found")
    assert checks["birth_date_matches_fiscal_code"].result == "passed"


def test_holder_and_check_errors(describe):
    with cnscard.open_simulated(describe("file 3F00/1100/1102 text:00000A05AB\n")) as card:
        for call in (card.holder, card.check):
            with pytest.raises(cnscard.CardError) as caught:
                call()
            assert caught.value.code == E_MALFORMED_RECORD
    card = cnscard.open_simulated()
    card.close()
    with pytest.raises(ValueError):
        card.check()
