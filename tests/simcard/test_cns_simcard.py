#!/usr/bin/env python3
"""cns-simcard: every bad number, option or card description is refused with exit 2 and a
message, before the program connects to vpcd; against a vpcd played by the test, its
answers, its log, a card pulled out at the N-th command, and a log that cannot be written.

usage: test_cns_simcard.py CNS_SIMCARD
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cardharness  # noqa: E402

SIMCARD = sys.argv[1]


def run(*args):
    """cns-simcard ARGS: (exit code, stdout, stderr), as text."""
    return cardharness.run(SIMCARD, *args, text=True)


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


class FakeVpcd:
    """vpcd's side of the wire: listens, takes cns-simcard's connection, sends frames."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(10)
        self.port = str(self.server.getsockname()[1])
        self.conn = None

    def accept(self):
        self.conn, _ = self.server.accept()
        self.conn.settimeout(10)

    def ask(self, payload):
        """Sends one frame; returns the reply frame's payload, or None when the card closed
        the connection."""
        self.conn.sendall(len(payload).to_bytes(2, "big") + payload)
        header = self._read(2)
        return None if header is None else self._read(int.from_bytes(header, "big"))

    def tell(self, payload):
        self.conn.sendall(len(payload).to_bytes(2, "big") + payload)

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def close(self):
        if self.conn:
            self.conn.close()
        self.server.close()


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="cns-simcard-test-")
        self.addCleanup(self.scratch.cleanup)

    def path(self, name):
        return os.path.join(self.scratch.name, name)

    def test_bad_arguments(self):
        fifo, folder, bad = self.path("fifo"), self.path("folder"), self.path("bad.txt")
        os.mkfifo(fifo)
        os.mkdir(folder)
        with open(bad, "wb") as f:
            f.write(b"pin 1 1234\nfrob\x1b[31m\n")
        cases = [
            (["--remove-after", "x"],
             "--remove-after 'x' is not a number (decimal, or hexadecimal after 0x)"),
            (["--remove-after", "0"], "--remove-after '0' is below 1"),
            (["--remove-after", "4 "], "--remove-after '4 ' is not a number"),
            (["--port", "010"], "--port '010' has a leading zero"),
            (["--port", "65536"], "--port '65536' is too large"),
            (["--port", "-1"], "--port '-1' is not a number"),
            (["--port", ""], "--port '' is empty"),
            (["--port"], "--port needs a value"),
            (["--pause-at", "3"], "--pause-at '3' is not N:MS"),
            (["--pause-at", "3:x"], "--pause-at 'x' is not a number"),
            (["--pause-at", "0:10"], "--pause-at '0' is below 1"),
            (["--pause-at", "1:600001"], "--pause-at '600001' is too large"),
            (["--bogus"], "unknown option '--bogus'"),
            (["--card", fifo], "card description: '%s' is not a regular file" % fifo),
            (["--card", folder], "card description: '%s' is a folder" % folder),
            (["--card", "/dev/zero"], "card description: '/dev/zero' is not a regular file"),
            (["--card", bad], "%s:2: unknown directive 'frob\\x1B[31m'" % bad),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn("cns-simcard: " + message, err)
                self.assertNotIn("\x1b", err)

    def test_help(self):
        rc, out, err = run("--help")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("--remove-after N", out)
        with open("/dev/full", "wb") as full:
            p = subprocess.run([SIMCARD, "--help"], stdout=full, stderr=subprocess.PIPE,
                               timeout=30)
        self.assertEqual(p.returncode, 5)
        self.assertIn(b"cns-simcard: output error: standard output: No space left on device",
                      p.stderr)

    def serve(self, *args):
        vpcd = FakeVpcd()
        self.addCleanup(vpcd.close)
        card = subprocess.Popen([SIMCARD, "--port", vpcd.port, *args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(card.stderr.close)
        self.addCleanup(lambda: (card.kill(), card.wait(timeout=10)) if card.poll() is None
                        else None)
        vpcd.accept()
        return vpcd, card

    def test_answers_logs_and_leaves_at_the_nth_command(self):
        log = self.path("apdus.log")
        vpcd, card = self.serve("--log", log, "--remove-after", "4")
        vpcd.tell(bytes([0x01]))  # power on: no reply
        self.assertEqual(vpcd.ask(bytes([0x04])).hex(" "), "3b 87 01 43 4e 53 2d 53 49 4d a2")
        steps = [
            ("00 a4 08 00 06 3f 00 11 00 11 02", "90 00"),
            ("00 20 00 81 08 31 32 33 34 35 ff ff ff", "90 00"),
            ("00 20 00 81", "90 00"),
        ]
        for command, answer in steps:
            self.assertEqual(vpcd.ask(bytes.fromhex(command)).hex(" "), answer, command)
        self.assertIsNone(vpcd.ask(bytes.fromhex("00 b0 00 00 06")))  # pulled out
        self.assertEqual(card.wait(timeout=10), 0)
        with open(log) as f:
            self.assertEqual(f.read(), "> 00 A4 08 00 06 3F 00 11 00 11 02\n< 90 00\n"
                             "> 00 20 00 81 08 ** ** ** ** ** ** ** **\n< 90 00\n"
                             "> 00 20 00 81\n< 90 00\n! card removed\n")

    def test_a_log_that_cannot_be_written_is_said_once(self):
        vpcd, card = self.serve("--log", "/dev/full")
        for _ in range(3):
            self.assertEqual(vpcd.ask(bytes.fromhex("00 a4 00 00 02 3f 00")).hex(" "), "90 00")
        vpcd.close()
        self.assertEqual(card.wait(timeout=10), 0)
        err = card.stderr.read().decode()
        self.assertEqual(err, "cns-simcard: cannot write the log, logging stops: "
                         "No space left on device\n")

    def test_no_vpcd_is_exit_3(self):
        port = unused_port()
        rc, out, err = run("--port", port)
        self.assertEqual(rc, 3)
        self.assertIn("cns-simcard: cannot connect to vpcd on 127.0.0.1:%s" % port, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
