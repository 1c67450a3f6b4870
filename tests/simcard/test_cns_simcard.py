#!/usr/bin/env python3
"""cns-simcard's command line: every bad number, option or card description is refused
with exit 2 and a message, before the program connects to vpcd.

usage: test_cns_simcard.py CNS_SIMCARD
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

SIMCARD = sys.argv[1]


def run(*args):
    p = subprocess.run([SIMCARD, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=30, start_new_session=True)
    return p.returncode, p.stdout.decode(), p.stderr.decode(errors="replace")


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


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

    def test_no_vpcd_is_exit_3(self):
        port = unused_port()
        rc, out, err = run("--port", port)
        self.assertEqual(rc, 3)
        self.assertIn("cns-simcard: cannot connect to vpcd on 127.0.0.1:%s" % port, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
