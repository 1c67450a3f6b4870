#!/usr/bin/env python3
"""cnstool as a person runs it: output, exit codes, bad arguments, and no PIN anywhere.

usage: test_cnstool.py CNSTOOL CNS_SIMCARD DEMO_CERT_DER [--pcsc]
With --pcsc it runs inside scripts/pcsc-sandbox.sh and drives real readers.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL, SIMCARD, DEMO_CERT = sys.argv[1:4]
PCSC = "--pcsc" in sys.argv
DEMO_SUMMARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo-certificate.txt")
PIN = "12345"
# The PIN as bytes in a trace, and as text: neither may show up in any output.
PIN_FORMS = [PIN, "31 32 33 34 35", "3132333435"]


def run(*args, stdin=None, timeout=30):
    p = subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class Common:
    """What every card selection must do; CARD is the selection's arguments."""
    CARD = []

    def assertNoPin(self, *outputs):
        for out in outputs:
            text = out.decode(errors="replace") if isinstance(out, bytes) else out
            for form in PIN_FORMS:
                self.assertNotIn(form, text)

    def test_personal_fields_json_and_raw(self):
        rc, out, err = run(*self.CARD, "personal")
        self.assertEqual(rc, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 12)
        self.assertEqual(lines[3], " 4: ROSSI")
        self.assertEqual(lines[7], " 8: ")
        rc, out, _ = run(*self.CARD, "personal", "--json")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b'["DEMO0001", "01012026"'))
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
        self.assertIn("--pin-stdin", err)
        rc, _, err = run(*self.CARD, "verify-pin", "--pin-stdin", stdin=b"1" * 300 + b"\n")
        self.assertEqual(rc, 2)
        rc, _, _ = run(*self.CARD, "verify-pin", "--pin-stdin", stdin=b"")
        self.assertEqual(rc, 2)


class InProcess(Common, unittest.TestCase):
    CARD = ["--simulated"]

    def test_demo(self):
        rc, out, err = run("demo")
        self.assertEqual(rc, 0, err)
        text = out.decode()
        self.assertIn("PIN verified", text)
        self.assertIn("CN=ROSSI MARIA", text)
        self.assertIn(" 9: RSSMRA80A41H501Y", text)
        self.assertNoPin(out, err)

    def test_blocked_pin(self):
        with tempfile.TemporaryDirectory() as d:
            card = write(d, "card.txt", "pin 1 4321 tries=1\n")
            rc, _, err = run("--simulated=" + card, "verify-pin", "--pin-stdin", stdin=b"0000\n")
            self.assertEqual(rc, 1)
            self.assertIn("6983: PIN blocked", err)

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
            card = write(d, "card.txt", "file 3F00/1100/1102 hex:%s\n" % b"00000C06\x1b[31mX".hex())
            rc, out, _ = run("--simulated=" + card, "personal")
            self.assertEqual((rc, out), (0, b" 1: \\x1B[31mX\n"))  # no escape reaches the terminal
            rc, out, _ = run("--simulated=" + card, "personal", "--json")
            self.assertEqual((rc, out), (0, b'["\\u001B[31mX"]\n'))
            card = write(d, "card.txt", "file 3F00/1100/1102 text:00001003ABC05AB\n")
            rc, out, _ = run("--simulated=" + card, "personal", "--raw")
            self.assertEqual((rc, out), (0, b"00001003ABC05AB"))
            rc, _, err = run("--simulated=" + card, "certificate")
            self.assertEqual(rc, 1)
            self.assertIn("6A82: file or application not found", err)
            card = write(d, "card.txt", "file 3F00/1100/1101 hex:30 82 00 02 01 02\n")
            rc, _, err = run("--simulated=" + card, "certificate")
            self.assertEqual(rc, 4)
            self.assertIn("malformed certificate", err)

    def test_usage_errors(self):
        cases = [
            [],
            ["frobnicate"],
            ["--simulated", "personal", "--bogus"],
            ["--simulated", "personal", "--der"],
            ["--simulated", "certificate", "--raw"],
            ["--simulated", "certificate", "--der", "--pem"],
            ["--simulated", "--reader", "x", "personal"],
            ["--simulated=/no/such/card.txt", "personal"],
            ["--simulated", "personal", "--ref", "1"],
            ["--simulated", "verify-pin", "--ref", "300", "--pin-stdin"],
            ["--simulated", "verify-pin", "--ref", "010", "--pin-stdin"],  # never octal
            ["--simulated", "verify-pin", "--ref", " 1", "--pin-stdin"],
            ["--simulated", "verify-pin", "--ref", "-0", "--pin-stdin"],
            ["--reader"],
            ["--wait", "soon", "personal"],
            ["demo", "--simulated"],
            ["personal", "extra"],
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
        for command in ["readers", "verify-pin", "certificate", "personal", "demo"]:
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
        port = int(os.environ["CNS_VPCD_PORT"])
        cls.card = subprocess.Popen([SIMCARD, "--port", str(port)])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            rc, out, _ = run("readers")
            if rc == 0 and b"Virtual PCD 00 00\tcard" in out:
                return
            time.sleep(0.1)
        raise RuntimeError("the simulated card did not appear in the reader")

    @classmethod
    def tearDownClass(cls):
        cls.card.send_signal(signal.SIGTERM)
        cls.card.wait(10)

    def setUp(self):
        # Each test starts on a fresh PIN counter: reset the card by reconnecting it.
        if self._testMethodName.startswith("test_verify"):
            self.tearDownClass()
            time.sleep(0.6)
            self.setUpClass()

    def test_readers_and_card_selection(self):
        rc, out, _ = run("readers")
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"Virtual PCD 00 00\tcard\nVirtual PCD 00 01\tempty\n")
        rc, out, err = run("personal")  # the first reader with a card
        self.assertEqual(rc, 0, err)
        rc, _, err = run("--reader", "00 01", "personal")
        self.assertEqual(rc, 3)
        self.assertIn("SCARD_E_NO_SMARTCARD", err)
        rc, _, err = run("--reader", "00 01", "--wait", "1", "personal")
        self.assertEqual(rc, 3)
        self.assertIn("SCARD_E_TIMEOUT", err)
        rc, _, err = run("--reader", "No Such Reader", "personal")
        self.assertEqual(rc, 3)
        self.assertIn("SCARD_E_UNKNOWN_READER", err)
        rc, _, err = run("--reader", "Virtual", "personal")
        self.assertEqual(rc, 3)
        self.assertIn("several readers", err)


if __name__ == "__main__":
    suite = unittest.TestLoader().loadTestsFromTestCase(OverPcsc if PCSC else InProcess)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
