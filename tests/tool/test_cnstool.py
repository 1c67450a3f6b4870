#!/usr/bin/env python3
"""cnstool as a person runs it: output, exit codes, bad arguments, and no PIN anywhere.

usage: test_cnstool.py CNSTOOL [--pcsc]
With --pcsc it runs inside scripts/pcsc-sandbox.sh and drives real readers (CNS_CARD_LAUNCHER
names cns-card-launcher).
"""
import base64
import fcntl
import json
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cardharness  # noqa: E402
from cardharness import (APPLICATION_CARD, DEMO_CERT, DEMO_FIELDS, CardInSlot,  # noqa: E402
                         ExclusiveHold, until)

TOOL = os.path.abspath(sys.argv[1])
PCSC = "--pcsc" in sys.argv
HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_SUMMARY = os.path.join(HERE, "demo-certificate.txt")
DEMO_CHECK = os.path.join(HERE, "demo-check.txt")
OTHER_HOLDER_CERT = os.path.join(HERE, "data", "other-holder.der")
DEMO_PERSONAL = """\
 1: Issuer       DEMO0001
 2: Issue date   2026-01-01
 3: Expiry date  2035-12-31
 4: Surname      ROSSI
 5: Given name   MARIA
 6: Birth date   1980-01-01
 7: Sex          F
 8: Height
 9: Fiscal code  RSSMRA80A41H501Y
10: Field 10     ITA
11: Field 11     ROMA
12: Field 12     VIA DELLE PROVE 1 00100 ROMA
"""
PIN = cardharness.DEMO_PIN
# The PIN as bytes in a trace, and as text: neither may show up in any output.
PIN_FORMS = [PIN, "31 32 33 34 35", "3132333435"]


def run(*args, **options):
    """cnstool ARGS in a session of its own: (exit code, stdout bytes, stderr text)."""
    return cardharness.run(TOOL, *args, **options)


def close_stdout():
    os.close(1)


def limit_file_size():
    # A disk that fills up after 100 bytes: writes past it fail with EFBIG (the tool
    # itself keeps SIGXFSZ from ending it).
    resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class OnTerminal:
    """cnstool with a pseudo-terminal as its controlling terminal and its stdin, stdout and
    stderr; the test keeps the terminal's other end and a descriptor of the terminal."""

    def __init__(self, *args, cwd=None):
        self.primary, self.secondary = pty.openpty()
        self.initial = termios.tcgetattr(self.secondary)  # before cnstool can change it
        self.output = b""
        self.pid = os.fork()
        if self.pid == 0:  # the child: a session of its own on the terminal
            try:
                os.setsid()
                fcntl.ioctl(self.secondary, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.secondary, fd)
                if cwd:
                    os.chdir(cwd)
                os.execv(TOOL, [TOOL, *args])
            finally:
                os._exit(127)

    def read_until(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.primary], [], [], left)[0]:
                raise AssertionError("no %r on the terminal: %r" % (text, self.output))
            try:
                self.output += os.read(self.primary, 1024)
            except OSError:  # the program is gone
                raise AssertionError("no %r on the terminal: %r" % (text, self.output))

    def echo(self):
        return bool(termios.tcgetattr(self.secondary)[3] & termios.ECHO)

    def typed_left(self):
        """What was typed and is still there for the next program to read, once cnstool
        has ended: an Enter ends the line held, which is then read from the terminal."""
        os.write(self.primary, b"\n")
        got = b""
        while select.select([self.secondary], [], [], 2)[0]:
            got += os.read(self.secondary, 1024)
            if got.endswith(b"\n"):
                break
        return got[:-1]

    def wait(self, timeout=10):
        """The wait status, once the program has ended; killed after the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                while select.select([self.primary], [], [], 0)[0]:
                    try:
                        chunk = os.read(self.primary, 1024)
                    except OSError:
                        break
                    if not chunk:
                        break
                    self.output += chunk
                return status
            time.sleep(0.02)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("cnstool did not end: %r" % self.output)

    def close(self):
        os.close(self.primary)
        os.close(self.secondary)


class Common:
    """What every card selection must do; CARD is the selection's arguments."""
    CARD = []

    def assertNoPin(self, *outputs):
        for out in outputs:
            text = out.decode(errors="replace") if isinstance(out, bytes) else out
            for form in PIN_FORMS:
                self.assertNotIn(form, text)

    def application_card(self):
        """CARD's arguments for the application-layout card that ships with the project."""
        return ["--simulated=" + APPLICATION_CARD]

    def test_an_application_layout_card_reads_as_the_demo_card(self):
        card = self.application_card()
        rc, out, err = run(*card, "personal")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.decode(), DEMO_PERSONAL)
        rc, out, err = run(*card, "certificate", "--der")
        self.assertEqual(rc, 0, err)
        with open(DEMO_CERT, "rb") as f:
            self.assertEqual(out, f.read())
        rc, out, err = run(*card, "--trace", "check")
        self.assertEqual(rc, 0, err)
        self.assertIn("layout application", err.splitlines())
        self.assertIn("> 00 A4 09 00 04 DA 01 C0 01", err.splitlines())

    def test_personal_fields_json_and_raw(self):
        rc, out, err = run(*self.CARD, "personal")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.decode(), DEMO_PERSONAL)
        # The record only: two SELECTs and one READ BINARY, each with its answer, and the
        # layout the first SELECT found.
        rc, out, err = run(*self.CARD, "--trace", "personal", "--json")
        self.assertEqual(rc, 0)
        self.assertEqual([line[:16] for line in err.splitlines()],
                         ["> 00 A4 08 00 06", "< 90 00", "layout classic",
                          "> 00 A4 08 00 06", "< 90 00",
                          "> 00 B0 00 00 80", "< 30 30 30 30 37"])
        record = json.loads(out)
        self.assertEqual(list(record), ["fields", "holder", "flagged", "layout"])
        self.assertEqual(record["layout"], "classic")
        self.assertEqual(record["fields"][:3], ["DEMO0001", "01012026", "31122035"])
        self.assertEqual(record["holder"]["birth_date"], "1980-01-01")
        self.assertEqual(record["holder"]["field_12"], "VIA DELLE PROVE 1 00100 ROMA")
        self.assertEqual(record["flagged"], [])
        rc, out, _ = run(*self.CARD, "personal", "--json", "--checks")
        self.assertEqual(rc, 0)
        record = json.loads(out)
        self.assertEqual(list(record), ["fields", "holder", "flagged", "checks", "layout"])
        chain = record["checks"].pop("certificate_chain_valid")
        self.assertEqual({r["result"] for r in record["checks"].values()}, {"passed"})
        self.assertEqual(chain, {"result": "not applicable",
                                 "detail": "no issuers given to check against"})
        rc, _, err = run(*self.CARD, "personal", "--checks")
        self.assertEqual(rc, 2, err)
        rc, out, err = run(*self.CARD, "check")
        self.assertEqual(rc, 0, err)
        with open(DEMO_CHECK, "rb") as f:
            self.assertEqual(out, f.read())  # the same file the Windows build is held to
        rc, out, _ = run(*self.CARD, "personal", "--raw")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b"00007C08DEMO0001"))
        self.assertEqual(len(out), 124)

    def test_certificate_summary_der_pem_and_file(self):
        with open(DEMO_CERT, "rb") as f:
            der = f.read()
        rc, out, err = run(*self.CARD, "certificate")
        self.assertEqual(rc, 0, err)
        with open(DEMO_SUMMARY, "rb") as f:
            self.assertEqual(out, f.read())  # the same file the Windows build is held to
        rc, out, _ = run(*self.CARD, "certificate", "--der")
        self.assertEqual((rc, out), (0, der))
        rc, out, _ = run(*self.CARD, "certificate", "--pem")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b"-----BEGIN CERTIFICATE-----\nMII"))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cert.der")
            rc, out, _ = run(*self.CARD, "certificate", "--der", "-o", path)
            self.assertEqual((rc, out), (0, b""))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), der)
            summary = os.path.join(d, "summary.txt")  # -o takes the summary too
            rc, out, _ = run(*self.CARD, "certificate", "-o", summary)
            self.assertEqual((rc, out), (0, b""))
            with open(summary, "rb") as f, open(DEMO_SUMMARY, "rb") as expected:
                self.assertEqual(f.read(), expected.read())

    def test_verify_pin_right_wrong_blocked_and_traced(self):
        rc, out, err = run(*self.CARD, "--trace", "verify-pin", "--pin-stdin", stdin=b"12345\n")
        self.assertEqual(rc, 0, err)
        self.assertIn("> 00 20 00 81 08 ** ** ** ** ** ** ** **", err)
        self.assertIn("PIN verified", err)
        self.assertNoPin(out, err)
        rc, out, err = run(*self.CARD, "--trace", "verify-pin", "--pin-stdin", "--ref", "0x81",
                           stdin=b"1234567\n")
        self.assertEqual(rc, 1)
        self.assertIn("63C2: wrong PIN, 2 tries left", err)
        self.assertNoPin(out, err)

    def test_pin_is_never_taken_from_arguments_or_a_non_terminal(self):
        for args in (["verify-pin", "--pin", PIN], ["verify-pin", "--pin=" + PIN]):
            rc, out, err = run(*self.CARD, *args)
            self.assertEqual(rc, 2)
            self.assertNoPin(out, err)
        rc, _, err = run(*self.CARD, "verify-pin", stdin=b"12345\n")
        self.assertEqual(rc, 2)
        self.assertIn("no terminal to ask for the PIN on; use --pin-stdin", err)

    def test_pin_lines_refused_before_anything_is_sent(self):
        cases = [
            (b"", "standard input is empty"),
            (b"\n", "the PIN is empty"),
            (b"\r\n", "the PIN is empty"),
            (b"\n12345\n", "the PIN is empty"),  # only the first line counts
            (b"12\x00345\n", "holds a NUL byte"),
            (b"\x00\n", "holds a NUL byte"),
            (b"1" * 256 + b"\n", "longer than 255 bytes"),
            (b"1" * 100000, "longer than 255 bytes"),
        ]
        for stdin, message in cases:
            rc, out, err = run(*self.CARD, "--trace", "verify-pin", "--pin-stdin", stdin=stdin)
            self.assertEqual((rc, out), (2, b""), stdin[:20])
            self.assertIn(message, err, stdin[:20])
            self.assertNotIn("> 00 20", err, stdin[:20])  # no VERIFY went out
            self.assertNotIn("--help", err, stdin[:20])  # the command line was right
        for name, stdin in (("closed", None), ("a folder", "/"), ("/dev/zero", "/dev/zero")):
            rc, _, err = run(*self.CARD, "--trace", "verify-pin", "--pin-stdin", stdin=None,
                             preexec_fn=lambda: os.close(0) if stdin is None
                             else os.dup2(os.open(stdin, os.O_RDONLY), 0))
            self.assertEqual(rc, 2, name)
            self.assertNotIn("> 00 20", err, name)

    def test_verify_pin_line_endings_and_the_longest_pin(self):
        cases = [
            (b"12345\r\n", 0, "PIN verified"),
            (b"12345", 0, "PIN verified"),  # the last line without its end
            (b"12345\r\r\n", 1, "> 00 20 00 81 08 ** ** ** ** ** ** ** **"),  # one CR only
            (b"1" * 255 + b"\r\n", 1, "> 00 20 00 81 FF **"),
        ]
        for stdin, code, message in cases:
            rc, out, err = run(*self.CARD, "--trace", "verify-pin", "--pin-stdin", stdin=stdin)
            self.assertEqual(rc, code, stdin[:20])
            self.assertIn(message, err, stdin[:20])
            self.assertNoPin(out, err)


class InProcess(Common, unittest.TestCase):
    CARD = ["--simulated"]

    def test_demo(self):
        rc, out, err = run("demo")
        self.assertEqual(rc, 0, err)
        text = out.decode()
        self.assertIn("PIN verified", text)
        self.assertIn("CN=ROSSI MARIA", text)
        self.assertIn(DEMO_PERSONAL, text)
        self.assertNoPin(out, err)

    def test_libcrypto_loaded_only_by_what_decodes_a_certificate(self):
        # The dynamic loader names every library it loads (LD_DEBUG=libs).
        cases = [
            (["personal"], False),
            (["personal", "--json"], False),
            (["certificate", "--der", "-o", os.devnull], False),
            (["certificate", "--pem"], False),
            (["verify-pin", "--pin-stdin"], False),
            (["--help"], False),
            (["certificate"], True),
            (["personal", "--json", "--checks"], True),
            (["check"], True),
        ]
        for args, loads in cases:
            p = subprocess.run([TOOL, "--simulated", *args], input=b"12345\n",
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=dict(os.environ, LD_DEBUG="libs"), start_new_session=True)
            self.assertEqual(p.returncode, 0, args)
            self.assertEqual(b"libcrypto.so" in p.stderr, loads, args)

    def test_blocked_pin(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "pin 1 4321 tries=1\n")
            rc, _, err = run("--simulated=" + card, "verify-pin", "--pin-stdin", stdin=b"0000\n")
            self.assertEqual(rc, 1)
            self.assertIn("6983: PIN blocked", err)

    def test_pin_status_change_and_unblock_answer_by_answer(self):
        card_text = ("pin 1 1234\npuk 1 87654321 tries=3\n"
                     "pin 2 5555 left=0\npuk 2 11112222 tries=3 left=1\n"
                     "pin 3 6666\n")
        masked = " ".join(["**"] * 16)
        # args, stdin, exit code, what the output says, the command sent (None: none of
        # CHANGE REFERENCE DATA and RESET RETRY COUNTER went out).
        cases = [
            (["pin-status"], b"", 0, "PIN 1: 3 tries left", "> 00 20 00 81\n"),
            (["pin-status", "--ref", "2"], b"", 0,
             "PIN 2: blocked; 'cnstool unblock-pin' unblocks it with its PUK", "> 00 20 00 82\n"),
            (["pin-status", "--ref", "9"], b"", 0,
             "PIN 9: the card does not tell (6A88: referenced data not found)", "> 00 20 00 89\n"),
            (["change-pin"], b"1234\n5678\n5678\n", 0, "PIN changed",
             "> 00 24 00 81 10 " + masked),
            (["change-pin"], b"9999\n5678\n5678\n", 1,
             "PIN not changed: 63C2: wrong PIN, 2 tries left", "> 00 24 00 81 10 "),
            (["change-pin", "--ref", "2"], b"5555\n5678\n5678\n", 1,
             "PIN not changed: 6983: PIN blocked", "> 00 24 00 82 10 "),
            (["change-pin"], b"1234\n5678\n5679\n", 2,
             "the new PIN and its repetition differ; nothing was sent", None),
            (["change-pin"], b"1234\n123456789\n", 2,
             "the new PIN must be 4 to 8 characters; nothing was sent", None),
            (["change-pin"], b"123\n", 2,
             "the current PIN must be 4 to 8 characters; nothing was sent", None),
            (["change-pin"], b"1234\n\n", 2, "the new PIN: the PIN is empty", None),
            (["change-pin"], b"1234\n5678\n", 2,
             "the new PIN again: no PIN given: standard input is empty", None),
            (["unblock-pin"], b"87654321\n4444\n4444\n", 0,
             "PIN unblocked: all its tries back, and the new PIN set",
             "> 00 2C 00 81 10 " + masked),
            (["unblock-pin", "--keep-pin"], b"87654321\n", 0,
             "PIN unblocked: all its tries back, the PIN as it was",
             "> 00 2C 01 81 08 " + " ".join(["**"] * 8)),
            (["unblock-pin"], b"00000000\n4444\n4444\n", 1,
             "PIN not unblocked: 63C2: wrong PUK, 2 tries left; the card blocks for good when "
             "none are left", "> 00 2C 00 81 10 "),
            (["unblock-pin", "--ref", "2", "--keep-pin"], b"00000000\n", 1,
             "PIN not unblocked: 6983: PUK blocked: the card can no longer be unblocked",
             "> 00 2C 01 82 08 "),
            (["unblock-pin", "--ref", "3", "--keep-pin"], b"66666666\n", 1,
             "PIN not unblocked: 6A88: referenced data not found", "> 00 2C 01 83 08 "),
            (["unblock-pin"], b"87654321\n4444\n", 2,
             "the new PIN again: no PIN given: standard input is empty", None),
            (["unblock-pin", "--keep-pin"], b"123456789\n", 2,
             "the PUK must be 4 to 8 characters; nothing was sent", None),
        ]
        secrets = ["1234", "5678", "87654321", "4444", "31 32 33 34", "38 37 36 35"]
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", card_text)
            for args, stdin, code, said, sent in cases:
                what = (args, stdin)
                rc, out, err = run("--simulated=" + card, "--trace", *args,
                                   *(["--pin-stdin"] if stdin else []), stdin=stdin)
                self.assertEqual(rc, code, (what, err))
                self.assertIn(said, out.decode() + err, what)
                if sent is None:
                    self.assertNotIn("> 00 24", err, what)
                    self.assertNotIn("> 00 2C", err, what)
                else:
                    self.assertIn(sent, err, what)
                for secret in secrets:
                    self.assertNotIn(secret, out.decode() + err, what)
            # A PIN is never taken from the command line, for these commands either.
            for command in ("change-pin", "unblock-pin"):
                rc, _, err = run("--simulated=" + card, command, "--pin", "1234")
                self.assertEqual(rc, 2)
                rc, _, err = run("--simulated=" + card, command, stdin=b"1234\n")
                self.assertEqual(rc, 2, err)
                self.assertIn("no terminal", err)

    def test_secrets_asked_for_on_the_terminal_without_echo(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "pin 1 1234\npuk 1 87654321\n")
            flows = [
                (["change-pin"], [(b"Current PIN: ", b"1234"), (b"New PIN: ", b"5678"),
                                  (b"New PIN again: ", b"5678")], b"PIN changed"),
                (["unblock-pin"], [(b"Type yes to go on: ", b"yes"), (b"PUK: ", b"87654321"),
                                   (b"New PIN: ", b"5678"), (b"New PIN again: ", b"5678")],
                 b"PIN unblocked"),
                (["unblock-pin", "--yes", "--keep-pin"], [(b"PUK: ", b"87654321")],
                 b"PIN unblocked"),
                (["unblock-pin"], [(b"Type yes to go on: ", b"y")], b"not confirmed; nothing"),
            ]
            for args, steps, said in flows:
                term = OnTerminal("--simulated=" + card, *args)
                try:
                    for prompt, answer in steps:
                        term.read_until(prompt)
                        # Only the confirmation is echoed: it holds no secret.
                        self.assertEqual(term.echo(), prompt.startswith(b"Type yes"),
                                         (args, prompt))
                        os.write(term.primary, answer + b"\n")
                    status = term.wait()
                    term.read_until(said)
                    self.assertEqual(os.waitstatus_to_exitcode(status),
                                     2 if b"not confirmed" in said else 0, term.output)
                    self.assertTrue(term.echo(), args)
                    for secret in (b"1234", b"5678", b"87654321"):
                        self.assertNotIn(secret, term.output, args)
                finally:
                    term.close()
            # Interrupted at the second or the third secret: the terminal comes back, no core.
            for args, prompts in ((["change-pin"], [b"Current PIN: ", b"New PIN: "]),
                                  (["unblock-pin", "--yes"], [b"PUK: ", b"New PIN: ",
                                                              b"New PIN again: "])):
                for action in (b"\x03", signal.SIGTERM):
                    term = OnTerminal("--simulated=" + card, *args, cwd=d)
                    try:
                        for prompt in prompts[:-1]:
                            term.read_until(prompt)
                            os.write(term.primary, b"87654321\n")
                        term.read_until(prompts[-1])
                        os.write(term.primary, b"12")
                        if isinstance(action, bytes):
                            os.write(term.primary, action)
                        else:
                            os.kill(term.pid, action)
                        status = term.wait()
                        self.assertTrue(os.WIFSIGNALED(status), (args, action, status))
                        self.assertTrue(term.echo(), (args, action))
                    finally:
                        term.close()
            self.assertEqual(sorted(os.listdir(d)), ["card.txt"])  # no core file

    def test_check_against_the_issuers_given(self):
        chain = os.path.join(HERE, "..", "holder", "chain")
        with tempfile.TemporaryDirectory() as d:
            issuers = os.path.join(d, "issuers")
            os.mkdir(issuers)
            for name in ("root.pem", "intermediate.pem"):
                shutil.copy(os.path.join(chain, name), issuers)
            cases = [
                ("card-good.der", [], 0, "passed",
                 "a chain of 3 to the root CN=CNS Test Root,O=CNS Test,C=IT"),
                ("card-revoked.der", ["intermediate.crl"], 4, "failed",
                 "the card's certificate is revoked by the CRL of CN=CNS Test Issuing CA,"
                 "O=CNS Test,C=IT"),
            ]
            for certificate, crls, code, result, detail in cases:
                card = write(d, "card.txt", "file 3F00/1100/1102 record:%s\n"
                             "file 3F00/1100/1101 @%s\n"
                             % ("|".join(DEMO_FIELDS), os.path.join(chain, certificate)))
                crl_args = [a for crl in crls for a in ("--crl", os.path.join(chain, crl))]
                rc, out, err = run("--simulated=" + card, "check", "--json", "--ca", issuers,
                                   *crl_args)
                self.assertEqual(rc, code, (certificate, err))
                self.assertEqual(json.loads(out)["certificate_chain_valid"],
                                 {"result": result, "detail": detail}, certificate)
            refused = [
                (["--ca", os.path.join(d, "none")], "is not a readable file"),
                (["--ca", os.path.join(d, "card.txt")], "holds no certificate (PEM or DER)"),
                (["--ca", issuers, "--crl", os.path.join(chain, "root.pem")], "holds no CRL"),
                (["--crl", os.path.join(chain, "root.crl")], "--crl needs --ca"),
            ]
            for args, message in refused:
                rc, out, err = run("--simulated", "--trace", "check", *args)
                self.assertEqual((rc, out), (2, b""), args)
                self.assertIn(message, err, args)
                self.assertNotIn("> 00", err, args)  # refused before the card was read

    def test_malformed_records_and_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [
                ("text:00001003ABC05AB", 4, "shorter than its lengths claim"),
                ("text:0000100ZABC", 4, "not a pair of hexadecimal digits"),
                ("read-pin=1 text:000006", 1, "6982: security status not satisfied"),
            ]
            for contents, code, message in cases:
                card = write(d, "card.txt", "pin 1 1234\nfile 3F00/1100/1102 %s\n" % contents)
                rc, _, err = run("--simulated=" + card, "personal")
                self.assertEqual(rc, code, contents)
                self.assertIn(message, err)
            # No control byte reaches the terminal: C0, DEL, C1 and C1 in UTF-8 alike.
            record = b"00002106\x1b[31mX04\x9b31m04\xc2\x9bAB05\xc3\xa9\x7f\\x"
            card = write(d, "card.txt", "file 3F00/1100/1102 hex:%s\n" % record.hex())
            rc, out, _ = run("--simulated=" + card, "personal")
            self.assertEqual((rc, out), (0, b" 1: Issuer       \\x1B[31mX\n"
                                            b" 2: Issue date   \\x9B31m (not a calendar date)\n"
                                            b" 3: Expiry date  \\xC2\\x9BAB (not a calendar date)\n"
                                            b" 4: Surname      \xc3\xa9\\x7F\\\\x\n"))
            rc, out, _ = run("--simulated=" + card, "personal", "--json")
            self.assertEqual(rc, 0)
            self.assertTrue(out.startswith(b'{"fields": ["\\u001B[31mX", "\\u009B31m", '
                                           b'"\\u00C2\\u009BAB", "\\u00C3\\u00A9\\u007F\\\\x"], '
                                           b'"holder": {"issuer": "\\u001B[31mX", '))
            self.assertIn(b'"flagged": ["issue_date", "expiry_date"]', out)
            card = write(d, "card.txt", "file 3F00/1100/1102 text:00001003ABC05AB\n")
            rc, out, _ = run("--simulated=" + card, "personal", "--raw")
            self.assertEqual((rc, out), (0, b"00001003ABC05AB"))
            # 256 bytes, and a card that answers 6B00 to the read at their end.
            data = b"00000A01A02BC".ljust(256, b" ")
            card = write(d, "card.txt", "file 3F00/1100/1102 end=6B00 hex:%s\n" % data.hex())
            rc, out, _ = run("--simulated=" + card, "personal", "--raw")
            self.assertEqual((rc, out), (0, data))
            rc, out, _ = run("--simulated=" + card, "personal")
            self.assertEqual((rc, out), (0, b" 1: Issuer       A\n 2: Issue date   BC (not a calendar date)\n"))
            rc, _, err = run("--simulated=" + card, "certificate")
            self.assertEqual(rc, 1)
            self.assertIn("6A82: file or application not found", err)

    def test_check_exit_codes_json_and_text(self):
        # The checks themselves are the holder layer's table (tests/holder/HolderTest.cpp):
        # here, cnstool's exit code for a failed check and for checks that cannot apply, and
        # the check's two forms. Results in the checks' order (fiscal_code_valid,
        # birth_date_matches_fiscal_code, sex_matches_fiscal_code,
        # fiscal_code_matches_certificate, card_valid_now, certificate_valid_now,
        # certificate_chain_valid): P passed, F failed, - not applicable.
        cases = [
            ("consistent", "@" + DEMO_CERT, "P P P P P P -", 0, None),
            ("another holder's certificate", "@" + OTHER_HOLDER_CERT, "P P P F P P -", 4,
             (3, "the card holds RSSMRA80A41H501Y, the certificate RSSFNC80T31F205U")),
            ("no certificate", None, "P P P - P - -", 0,
             (3, "no certificate: 6A82: file or application not found")),
        ]
        names = ["fiscal_code_valid", "birth_date_matches_fiscal_code", "sex_matches_fiscal_code",
                 "fiscal_code_matches_certificate", "card_valid_now", "certificate_valid_now",
                 "certificate_chain_valid"]
        letters = {"passed": "P", "failed": "F", "not applicable": "-"}
        with tempfile.TemporaryDirectory() as d:
            for what, certificate, results, code, detail in cases:
                text = "file 3F00/1100/1102 record:%s\n" % "|".join(DEMO_FIELDS)
                if certificate:
                    text += "file 3F00/1100/1101 %s\n" % certificate
                card = write(d, "card.txt", text)
                rc, out, err = run("--simulated=" + card, "check", "--json")
                self.assertEqual(rc, code, (what, err))
                checks = json.loads(out)
                self.assertEqual(list(checks), names, what)
                got = " ".join(letters[checks[n]["result"]] for n in names)
                self.assertEqual(got, results, what)
                if detail:
                    self.assertEqual(checks[names[detail[0]]]["detail"], detail[1], what)
                self.assertEqual(("failed a check" in err), code == 4, (what, err))
                # The text form says the same, a line a check.
                rc, out, _ = run("--simulated=" + card, "check")
                self.assertEqual(rc, code, what)
                lines = out.decode().splitlines()
                self.assertEqual([(l[:32].rstrip(), letters[l[33:48].rstrip()]) for l in lines],
                                 list(zip(names, results.split())), what)

    def test_personal_names_by_position_and_missing_fields(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "file 3F00/1100/1102 record:X|29022025\n")
            rc, out, err = run("--simulated=" + card, "personal")
            self.assertEqual((rc, out), (0, b" 1: Issuer       X\n"
                                            b" 2: Issue date   29022025 (not a calendar date)\n"),
                             err)
            rc, out, _ = run("--simulated=" + card, "personal", "--json", "--checks")
            self.assertEqual(rc, 0)
            record = json.loads(out)
            self.assertEqual(record["holder"], {
                "issuer": "X", "issue_date": "29022025", "expiry_date": None, "surname": None,
                "given_name": None, "birth_date": None, "sex": None, "height": None,
                "fiscal_code": None})
            self.assertEqual(record["flagged"], ["issue_date"])
            self.assertEqual(record["checks"]["certificate_valid_now"],
                             {"result": "not applicable",
                              "detail": "no certificate: 6A82: file or application not found"})

    def test_certificates_that_are_not_complete_still_written_with_exit_4(self):
        # --der and --pem check the outer structure only: a certificate's three elements
        # that hold no certificate are written without a warning, and only the summary,
        # which decodes it, says so.
        cases = [
            ("30 82 00 02 01 02", "it is not an X.509 certificate"),
            ("30 06 30 00 30 00 02 00", "it is not an X.509 certificate"),
            ("30 08 30 00 30 00 03 00 05 00", "it is not an X.509 certificate"),
            ("30 06 30 00 30 00 03 00", None),
            ("30 82 01 00 01 02", "it is shorter than its DER header says"),
            ("31 82 00 02 01 02", "it does not start with a DER SEQUENCE"),
            ("30 03 01 02 03 04", "bytes follow the end its DER header gives"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for contents, problem in cases:
                der = bytes.fromhex(contents)
                written = 0 if problem is None else 4
                card = write(d, "card.txt", "file 3F00/1100/1101 hex:%s\n" % contents)
                rc, _, err = run("--simulated=" + card, "certificate")
                self.assertEqual(rc, 4, contents)
                self.assertIn("malformed certificate: " + (problem or "it is not an X.509"), err)
                rc, out, err = run("--simulated=" + card, "certificate", "--der")
                self.assertEqual((rc, out), (written, der), contents)
                if problem is None:
                    self.assertEqual(err, "", contents)
                else:
                    self.assertIn("warning: malformed certificate: " + problem, err)
                rc, out, err = run("--simulated=" + card, "certificate", "--pem")
                self.assertEqual(rc, written, contents)
                self.assertIn(base64.b64encode(der), out)
                path = os.path.join(d, "cert.der")
                rc, out, err = run("--simulated=" + card, "certificate", "--der", "-o", path)
                self.assertEqual((rc, out), (written, b""), contents)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), der)

    def test_output_that_cannot_be_written_is_exit_5(self):
        cases = [
            ["--simulated", "personal"],
            ["--simulated", "personal", "--raw"],
            ["--simulated", "personal", "--json"],
            ["--simulated", "certificate"],
            ["--simulated", "certificate", "--pem"],
            ["--simulated", "certificate", "--der"],
            ["--simulated", "check"],
            ["--simulated", "check", "--json"],
            ["demo"],
            ["--help"],
            ["personal", "--help"],
            ["--version"],
        ]
        for args in cases:
            with open("/dev/full", "wb") as full:
                rc, _, err = run(*args, stdout=full)
            self.assertEqual(rc, 5, args)
            self.assertIn("cnstool: output error: standard output: No space left on device", err)
            rc, _, err = run(*args, stdout=subprocess.DEVNULL, preexec_fn=close_stdout)
            self.assertEqual(rc, 5, args)
            self.assertIn("cnstool: output error: standard output: Bad file descriptor", err)

    def test_output_file_is_written_whole_or_not_at_all(self):
        with open(DEMO_CERT, "rb") as f:
            der = f.read()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cert.der")
            write(d, "cert.der", "the old contents")
            rc, _, err = run("--simulated", "certificate", "--der", "-o", path,
                             preexec_fn=limit_file_size)
            self.assertEqual(rc, 5)
            self.assertIn("output error: " + path + ": File too large", err)
            with open(path) as f:
                self.assertEqual(f.read(), "the old contents")
            self.assertEqual(os.listdir(d), ["cert.der"])  # no temporary file left
            rc, _, _ = run("--simulated", "certificate", "--der", "-o", os.path.join(d, "new"),
                           preexec_fn=limit_file_size)
            self.assertEqual(rc, 5)
            self.assertEqual(os.listdir(d), ["cert.der"])  # no partial file
            fifo = os.path.join(d, "fifo")
            os.mkfifo(fifo)
            cases = [
                ("/dev/full", "No space left on device"),
                (fifo, "No such device or address"),  # a FIFO nobody reads: no hang
                (d, "Is a directory"),
                (os.path.join(d, "no", "such"), "No such file or directory"),
            ]
            for target, reason in cases:
                rc, _, err = run("--simulated", "certificate", "--der", "-o", target)
                self.assertEqual(rc, 5, target)
                self.assertIn("output error: %s: %s" % (target, reason), err)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # a FIFO with a reader
            try:
                rc, _, err = run("--simulated", "certificate", "--der", "-o", fifo)
                self.assertEqual(rc, 0, err)
                self.assertEqual(os.read(reader, 65536), der)
            finally:
                os.close(reader)
            os.unlink(fifo)
            rc, out, _ = run("--simulated", "certificate", "--der", "-o", path)
            self.assertEqual((rc, out), (0, b""))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), der)
            self.assertEqual(os.listdir(d), ["cert.der"])
        with tempfile.TemporaryDirectory() as d:
            # Replaced, not recreated: a link still points at its file, which gets the
            # data, and an existing file keeps its permissions.
            target = write(d, "target.der", "old")
            os.chmod(target, 0o600)
            os.symlink("target.der", os.path.join(d, "link.der"))
            longest = "n" * 255  # the longest name a file can have: no room for a suffix
            for name in ("link.der", longest):
                rc, _, err = run("--simulated", "certificate", "--der", "-o",
                                 os.path.join(d, name))
                self.assertEqual(rc, 0, err)
            self.assertTrue(os.path.islink(os.path.join(d, "link.der")))
            for name in ("target.der", longest):
                with open(os.path.join(d, name), "rb") as f:
                    self.assertEqual(f.read(), der, name)
            self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
            self.assertEqual(sorted(os.listdir(d)), ["link.der", longest, "target.der"])

    @unittest.skipUnless(shutil.which("gdb"), "gdb is missing (scripts/install-deps.sh)")
    def test_a_signal_while_the_output_file_is_written_leaves_no_temporary_file(self):
        # Held by gdb where the temporary file is complete and not yet renamed (its fsync),
        # then given the signal.
        with tempfile.TemporaryDirectory() as d:
            target = write(d, "cert.der", "the old contents")
            for sig in ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"):
                p = subprocess.run(
                    ["gdb", "-nx", "-batch", "-ex", "set debuginfod enabled off",
                     "-ex", "handle SIGINT SIGTERM SIGHUP SIGQUIT nostop noprint pass",
                     "-ex", "break fsync", "-ex", "run --simulated certificate --der -o " + target,
                     "-ex", "signal " + sig, TOOL],
                    capture_output=True, timeout=120, start_new_session=True, cwd=d,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                trace = (p.stdout + p.stderr).decode(errors="replace")
                self.assertIn("Breakpoint 1", trace)
                self.assertIn("Program terminated with signal " + sig, trace)
                self.assertEqual(os.listdir(d), ["cert.der"], sig)
                with open(target) as f:
                    self.assertEqual(f.read(), "the old contents", sig)

    def test_der_is_not_written_to_a_terminal(self):
        primary, secondary = pty.openpty()
        try:
            for card in (["--simulated"], ["--reader", "no such reader"]):  # none looked for
                rc, _, err = run(*card, "certificate", "--der", stdout=secondary)
                self.assertEqual(rc, 2, card)
                self.assertIn("not to a terminal", err)
            rc, _, _ = run("--simulated", "certificate", "--pem", stdout=secondary)
            self.assertEqual(rc, 0)
            with tempfile.TemporaryDirectory() as d:
                rc, _, _ = run("--simulated", "certificate", "--der", "-o",
                               os.path.join(d, "c"), stdout=secondary)
                self.assertEqual(rc, 0)
        finally:
            os.close(primary)
            os.close(secondary)

    def test_raw_record_reaches_a_terminal_escaped_and_a_pipe_as_it_is(self):
        raw = b"00001901A0BB\x1b]0;pwned\x0701C"  # a field that retitles the terminal
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "file 3F00/1100/1102 record:A|B\x1b]0;pwned\x07|C\n")
            rc, out, _ = run("--simulated=" + card, "personal", "--raw")
            self.assertEqual((rc, out), (0, raw))
            primary, secondary = pty.openpty()
            try:
                rc, _, _ = run("--simulated=" + card, "personal", "--raw", stdout=secondary)
                self.assertEqual(rc, 0)
                shown = b""
                while select.select([primary], [], [], 5)[0] and not shown.endswith(b"C"):
                    shown += os.read(primary, 1024)
                self.assertEqual(shown, b"00001901A0BB\\x1B]0;pwned\\x0701C")
            finally:
                os.close(primary)
                os.close(secondary)

    def test_prompt_on_the_terminal_without_echo(self):
        for args in (["verify-pin"], ["verify-pin", "--pin-stdin"]):
            term = OnTerminal("--simulated", *args)
            try:
                term.read_until(b"PIN: ")
                self.assertFalse(term.echo(), args)
                os.write(term.primary, PIN.encode() + b"\n")
                status = term.wait()
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, term.output)
                self.assertTrue(term.echo(), args)
                self.assertIn(b"PIN verified", term.output)
                self.assertNotIn(PIN.encode(), term.output)
            finally:
                term.close()

    def test_signals_at_the_prompt_restore_the_terminal_and_discard_the_typed_part(self):
        cases = [
            (b"\x03", signal.SIGINT),  # Ctrl-C
            (b"\x1c", signal.SIGQUIT),  # Ctrl-\\, which would dump core
            (signal.SIGTERM, signal.SIGTERM),
            (signal.SIGHUP, signal.SIGHUP),
        ]
        with tempfile.TemporaryDirectory() as d:
            for action, expected in cases:
                term = OnTerminal("--simulated", "verify-pin", cwd=d)
                try:
                    term.read_until(b"PIN: ")
                    os.write(term.primary, b"123")  # half a PIN typed
                    if isinstance(action, bytes):
                        os.write(term.primary, action)
                    else:
                        time.sleep(0.1)  # the terminal has the bytes before the signal
                        os.kill(term.pid, action)
                    status = term.wait()
                    self.assertTrue(os.WIFSIGNALED(status), (expected, status))
                    self.assertEqual(os.WTERMSIG(status), expected)
                    self.assertEqual(termios.tcgetattr(term.secondary), term.initial, expected)
                    self.assertEqual(term.typed_left(), b"", expected)
                finally:
                    term.close()
            self.assertEqual(os.listdir(d), [])  # no core file

    def test_stopped_at_the_prompt_and_continued_in_another_mode(self):
        # Ctrl-Z then fg, or a start with & then fg: the shell hands the terminal back in
        # its own mode, echo on, or raw (readline's: no lines, Enter a CR). The prompt sets
        # its whole discipline again, drops what was typed meanwhile, and asks again.
        # (what, input flags and local flags turned off); echo is turned on in each.
        modes = [("echo on", 0, 0), ("raw", termios.ICRNL, termios.ICANON)]
        for what, iflag_off, lflag_off in modes:
            term = OnTerminal("--simulated", "verify-pin")
            try:
                term.read_until(b"PIN: ")
                os.write(term.primary, b"98")  # typed before the stop
                time.sleep(0.1)
                term.output = b""
                os.kill(term.pid, signal.SIGSTOP)
                os.waitpid(term.pid, os.WUNTRACED)  # stopped, as a shell waits for it to be
                attributes = termios.tcgetattr(term.secondary)
                attributes[0] &= ~iflag_off
                attributes[3] = (attributes[3] | termios.ECHO) & ~lflag_off
                termios.tcsetattr(term.secondary, termios.TCSANOW, attributes)
                os.write(term.primary, b"76")  # typed while it was stopped
                time.sleep(0.1)
                os.kill(term.pid, signal.SIGCONT)
                term.read_until(b"PIN: ")  # asked again, once the discipline holds
                self.assertFalse(term.echo(), what)
                os.write(term.primary, PIN.encode() + b"\r")  # Enter as a raw terminal sends it
                status = term.wait()
                # Wrong (exit 1) if 98 or 76 had joined the PIN.
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, (what, term.output))
                self.assertNotIn(PIN.encode(), term.output)
                self.assertEqual(termios.tcgetattr(term.secondary), term.initial, what)
            finally:
                term.close()

    def test_a_pin_typed_ahead_is_not_left_for_the_next_program(self):
        term = OnTerminal("--simulated", "verify-pin")
        try:
            term.read_until(b"PIN: ")
            os.write(term.primary, PIN.encode() + b"\n" + b"6789")  # and the next, early
            status = term.wait()
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, term.output)
            self.assertEqual(term.typed_left(), b"")
        finally:
            term.close()

    @unittest.skipIf(os.environ.get("CNS_SANITIZED"), "a sanitizer build's core is terabytes")
    @unittest.skipUnless(shutil.which("gdb"), "gdb is missing (scripts/install-deps.sh)")
    def test_no_pin_in_memory_once_verify_pin_has_returned(self):
        wrong = b"7391046825"  # the in-process card holds 12345 padded with FF
        with tempfile.TemporaryDirectory() as d:
            pin = write(d, "pin", wrong.decode() + "\n")
            core = os.path.join(d, "core")
            # Stop at the first write, the refusal's message: VerifyPIN has returned, the
            # command is not over.
            p = subprocess.run(["gdb", "-nx", "-batch", "-ex", "set debuginfod enabled off",
                                "-ex", "catch syscall write",
                                "-ex", "run --simulated verify-pin --pin-stdin < " + pin,
                                "-ex", "bt", "-ex", "gcore " + core, "-ex", "kill", TOOL],
                               capture_output=True, timeout=120, start_new_session=True)
            trace = (p.stdout + p.stderr).decode(errors="replace")
            self.assertIn("Failed", trace)  # in the message of the refusal
            self.assertTrue(os.path.exists(core), trace)
            with open(core, "rb") as f:
                memory = f.read()
            self.assertIn(b"12345\xff\xff\xff", memory, "the core holds no heap")
            self.assertFalse(wrong in memory, "the PIN is in the core")

    def test_outside_text_in_messages_is_escaped(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card\x1b]0;x\x07.txt", "pin 1 1234\nbogus\x1b[2J line\n")
            rc, _, err = run("--simulated=" + card, "personal")
            self.assertEqual(rc, 2)
            self.assertIn("card\\x1B]0;x\\x07.txt:2: unknown directive 'bogus\\x1B[2J'", err)
            self.assertNotIn("\x1b", err)
            # A description saved with a byte order mark, under a name that reverses the
            # text after it: both shown, neither hidden nor acting.
            card = write(d, "card\u202e.txt", "\ufeffpin 1 1234\n")
            rc, _, err = run("--simulated=" + card, "personal")
            self.assertEqual(rc, 2)
            self.assertIn("card\\xE2\\x80\\xAE.txt:1: unknown directive '\\xEF\\xBB\\xBFpin'", err)
        for args in (["--simulated", "pers\x1bonal"], ["--simulated", "personal", "--\x9b"],
                     ["--simulated", "verify-pin", "--ref", "\x1b"]):
            rc, _, err = run(*args)
            self.assertEqual(rc, 2, args)
            self.assertNotIn("\x1b", err)
            self.assertNotIn("\x9b", err)

    def test_usage_errors(self):
        cases = [
            [],
            ["frobnicate"],
            ["--simulated", "personal", "--bogus"],
            ["--simulated", "personal", "--der"],
            ["--simulated", "certificate", "--raw"],
            ["--simulated", "certificate", "--der", "--pem"],
            ["--simulated", "personal", "--raw", "--json"],
            ["--simulated", "--reader", "x", "personal"],
            ["--simulated=/no/such/card.txt", "personal"],
            ["--simulated", "personal", "--ref", "1"],
            ["--simulated", "verify-pin", "--ref", "300", "--pin-stdin"],
            ["--simulated", "verify-pin", "--ref", "010", "--pin-stdin"],  # never octal
            ["--simulated", "verify-pin", "--ref", " 1", "--pin-stdin"],
            ["--simulated", "verify-pin", "--ref", "-0", "--pin-stdin"],
            ["--reader"],
            ["--wait", "soon", "personal"],
            ["--wait", "010", "personal"],
            ["--wait", "3601", "personal"],
            ["--wait", "-1", "personal"],
            ["--wait", "0x", "personal"],
            ["--wait", "99999999999999999999999", "personal"],
            ["demo", "--simulated"],
            ["personal", "extra"],
            ["--simulated", "check", "--raw"],
            ["--simulated", "check", "--json", "--json"],
            # Refused before any card is looked for.
            ["--reader", "no such reader", "personal", "--checks"],
            # One card and one output file: a second is a conflict, never silently taken.
            ["--simulated", "--simulated", "personal"],
            ["--simulated=/no/such/card.txt", "--simulated", "personal"],
            ["--reader", "a", "--reader", "b", "personal"],
            ["--simulated", "certificate", "-o", os.devnull, "-o", os.devnull],
        ]
        for args in cases:
            rc, out, err = run(*args, stdin=b"")
            self.assertEqual(rc, 2, args)
            self.assertEqual(out, b"", args)
            self.assertIn("cnstool:", err)

    def test_help_and_version(self):
        rc, out, _ = run("--help")
        self.assertEqual(rc, 0)
        self.assertIn(b"Exit codes: 0 success, 1 the card refused, 2 usage error", out)
        for command in ["readers", "verify-pin", "certificate", "personal", "check", "demo"]:
            rc, out, _ = run(command, "--help")
            self.assertEqual(rc, 0)
            self.assertIn(b"usage: cnstool", out)
        rc, out, _ = run("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^cnstool \d+\.\d+\.\d+\n$")


class OverPcsc(Common, unittest.TestCase):
    CARD = ["--reader", "00 00"]

    @classmethod
    def setUpClass(cls):
        cls.card = CardInSlot(0)  # the demo card

    @classmethod
    def tearDownClass(cls):
        cls.card.stop()

    def setUp(self):
        # Each test starts on a fresh PIN counter: reset the card by reconnecting it.
        if self._testMethodName.startswith("test_verify"):
            self.tearDownClass()
            self.setUpClass()

    def test_pin_commands_over_pcscd_and_the_reset_at_close(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "pin 1 1234\npuk 1 87654321\nfile 3F00/1100/1102 "
                                        "read-pin=1 text:00000C04ABCD\n")
            with CardInSlot(1, "--card", card):
                steps = [
                    (["pin-status"], b"", 0, "PIN 1: 3 tries left"),
                    (["change-pin"], b"1234\n5678\n5678\n", 0, "PIN changed"),
                    # Verified by the change, then reset at close: not verified for the next.
                    (["pin-status"], b"", 0, "PIN 1: 3 tries left"),
                    (["verify-pin"], b"1234\n", 1, "63C2: wrong PIN, 2 tries left"),
                    (["unblock-pin", "--keep-pin"], b"87654321\n", 0, "PIN unblocked"),
                    (["pin-status"], b"", 0, "PIN 1: 3 tries left"),
                    (["verify-pin"], b"5678\n", 0, "PIN verified"),
                ]
                for args, stdin, code, said in steps:
                    rc, out, err = run("--reader", "00 01", *args,
                                       *(["--pin-stdin"] if stdin else []), stdin=stdin)
                    self.assertEqual(rc, code, (args, err))
                    self.assertIn(said, out.decode() + err, args)
                rc, _, err = run("--reader", "00 01", "personal")
                self.assertEqual(rc, 1)
                self.assertIn("6982: security status not satisfied", err)

    def application_card(self):
        self.addCleanup(CardInSlot(1, "--card", APPLICATION_CARD).stop)
        return ["--reader", "00 01"]

    def test_readers_and_card_selection(self):
        rc, out, _ = run("readers")
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"Virtual PCD 00 00\tcard\nVirtual PCD 00 01\tempty\n")
        rc, out, err = run("personal")  # the first reader with a card
        self.assertEqual(rc, 0, err)
        cases = [
            (["--reader", "00 01"], "no card in the reader (SCARD_E_NO_SMARTCARD"),
            (["--reader", "00 01", "--wait", "1"], "no card came in time (SCARD_E_TIMEOUT"),
            (["--reader", "No Such Reader"], "no reader has that name; see 'cnstool readers' "
                                             "(SCARD_E_UNKNOWN_READER"),
            (["--reader", "Virtual"], "the name fits several readers; see 'cnstool readers' "
                                      "(SCARD_E_INVALID_VALUE"),
        ]
        for card, message in cases:
            rc, out, err = run(*card, "personal")
            self.assertEqual((rc, out), (3, b""), card)
            self.assertIn("cnstool: cannot open the card: " + message, err)


    def test_readers_output_that_cannot_be_written_is_exit_5(self):
        with open("/dev/full", "wb") as full:
            rc, _, err = run("readers", stdout=full)
        self.assertEqual(rc, 5)
        self.assertIn("output error: standard output: No space left on device", err)
        rc, _, err = run("readers", stdout=subprocess.DEVNULL, preexec_fn=close_stdout)
        self.assertEqual(rc, 5)
        self.assertIn("output error: standard output: Bad file descriptor", err)
        # Closed, standard output is not the PC/SC socket either: nothing lands there.
        rc, _, err = run(*self.CARD, "certificate", "--der", stdout=subprocess.DEVNULL,
                         preexec_fn=close_stdout)
        self.assertEqual(rc, 5, err)

    def test_a_card_held_exclusively_is_waited_for_within_the_wait(self):
        with ExclusiveHold("Virtual PCD 00 00"):
            for wait in (["--wait", "0"], ["--wait", "1"]):
                rc, out, err = run(*self.CARD, *wait, "personal")
                self.assertEqual((rc, out), (3, b""), wait)
                self.assertIn("cannot open the card: another program kept the card to itself "
                              "longer than the wait (--wait) (SCARD_E_SHARING_VIOLATION", err)
        with ExclusiveHold("Virtual PCD 00 00") as hold:
            p = subprocess.Popen([TOOL, *self.CARD, "--wait", "20", "personal", "--raw"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
            try:
                time.sleep(0.3)
                hold.release()
                out, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait(10)
            self.assertEqual((p.returncode, out[:16]), (0, b"00007C08DEMO0001"), err)

    def test_card_pulled_during_a_read(self):
        for args in (["personal"], ["certificate", "--der"], ["personal", "--raw"]):
            with CardInSlot(1, "--remove-after", "3"):
                rc, out, err = run("--reader", "00 01", *args)
            self.assertEqual(rc, 3, (args, err))
            self.assertRegex(err, r"cnstool: cannot read the \w+( data)?: .*(removed|card removed\?)",
                             args)
            if args == ["personal", "--raw"]:
                self.assertEqual(out, b"")  # nothing was read before the card left

    def test_check_of_a_card_pulled_during_the_certificate_read_is_a_connection_error(self):
        # The record takes APDUs 1 to 3 (two SELECTs, one READ BINARY); the certificate's
        # read starts at 4.
        for after, message in [(5, "cannot read the certificate: "),
                               (2, "cannot read the personal data: ")]:
            for args in (["check"], ["personal", "--json", "--checks"]):
                with CardInSlot(1, "--remove-after", str(after)):  # the card leaves for good
                    rc, out, err = run("--reader", "00 01", *args)
                self.assertEqual((rc, out), (3, b""), (after, args, err))
                self.assertIn(message, err)

    def verify_pin_on_a_slow_card(self, pause_ms, act):
        """verify-pin on slot 1's card, which holds its answer to the VERIFY for pause_ms;
        act(tool) once the card has it. Returns the exit code, stderr and what a read of
        the PIN-protected record then gets."""
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "pin 1 %s\nfile 3F00/1100/1102 read-pin=1 "
                                        "text:00000C04ABCD\n" % PIN)
            log = os.path.join(d, "apdus.log")
            tool = None
            with CardInSlot(1, "--card", card, "--log", log, "--pause-at", "1:%d" % pause_ms):
                try:
                    with open(write(d, "pin", PIN + "\n")) as pin:
                        tool = subprocess.Popen([TOOL, "--reader", "00 01", "--wait", "0",
                                                 "verify-pin", "--pin-stdin"], stdin=pin,
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                start_new_session=True)
                    until(lambda: os.path.exists(log) and "> 00 20" in open(log).read(),
                             "VERIFY")
                    act(tool)
                    _, err = tool.communicate(timeout=60)
                    after = run("--reader", "00 01", "personal") if pause_ms < 5000 else None
                    return tool.returncode, err.decode(), after
                finally:
                    if tool is not None and tool.poll() is None:
                        tool.kill()
                        tool.wait(10)

    def test_interrupted_verify_pin_says_so_and_leaves_no_card_verified(self):
        for sig in (signal.SIGINT, signal.SIGHUP):
            # Interrupted while the card holds the VERIFY: the answer comes, then the reset.
            code, err, (rc, _, after) = self.verify_pin_on_a_slow_card(
                1500, lambda tool: tool.send_signal(sig))
            self.assertEqual(code, -sig, err)
            self.assertEqual(err, "cnstool: PIN verified\ncnstool: interrupted (%s): the card "
                                  "is reset as cnstool ends, so no PIN stays verified\n"
                                  % sig.name)
            self.assertEqual(rc, 1)
            self.assertIn("6982: security status not satisfied", after)

    def test_a_card_that_does_not_answer_verify_is_a_connection_error(self):
        started = time.monotonic()
        code, err, _ = self.verify_pin_on_a_slow_card(
            60000, lambda tool: [tool.send_signal(s) for s in (signal.SIGINT, signal.SIGTERM)])
        self.assertLess(time.monotonic() - started, 40)  # long before the card answers
        self.assertEqual(code, 3, err)
        self.assertEqual(err, "cnstool: PIN not verified: the card does not answer "
                              "(SCARD_W_UNRESPONSIVE_CARD: Card is unresponsive.): no answer in "
                              "10 s, so it is left as it is, not reset\n")

    def test_programs_at_once_on_one_reader_each_get_their_own_data(self):
        with open(DEMO_CERT, "rb") as f:
            der = f.read()
        rc, raw, _ = run(*self.CARD, "personal", "--raw")  # a lone read
        self.assertEqual((rc, raw[:16], len(raw)), (0, b"00007C08DEMO0001", 124))
        # Per round, five readers of each file and one verify-pin, which resets the card
        # when it closes it: the reads it cuts are redone. (One reset per round: the redo is
        # once, so resets in a burst from several PIN programs can outrun it.)
        jobs = [(["certificate", "--der"], b"", der), (["personal", "--raw"], b"", raw)] * 5
        jobs.append((["verify-pin", "--pin-stdin"], PIN.encode() + b"\n", b""))
        started = []
        try:
            for _ in range(4):
                started = []
                for args, stdin, expected in jobs:
                    started.append((subprocess.Popen([TOOL, *self.CARD, *args],
                                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                     stderr=subprocess.PIPE, start_new_session=True),
                                    args, stdin, expected))
                for p, args, stdin, expected in started:
                    out, err = p.communicate(stdin, timeout=60)
                    self.assertEqual(p.returncode, 0, (args, err))
                    self.assertEqual(out, expected, args)
                    self.assertNoPin(out, err)
        finally:
            for p, _, _, _ in started:
                if p.poll() is None:
                    p.kill()
                    p.wait(10)


if __name__ == "__main__":
    suite = unittest.TestLoader().loadTestsFromTestCase(OverPcsc if PCSC else InProcess)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
