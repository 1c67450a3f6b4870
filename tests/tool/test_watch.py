#!/usr/bin/env python3
"""cnstool watch over a private pcscd: cards coming and going in two readers, a card pulled
mid-read, a card of another kind, --count, interrupts, pcscd killed and started again,
outputs that fail. Every wait is bounded; every process started here is stopped by its PID.

usage: test_watch.py CNSTOOL CNS_SIMCARD [TEST_NAME ...]
Runs inside scripts/pcsc-sandbox.sh (CNS_VPCD_PORT, CNS_PCSCD_PID, CNS_PCSC_READERS).
"""
import json
import os
import queue
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cardharness  # noqa: E402
from cardharness import DEMO_ATR as ATR, DEMO_FIELDS as DEMO, READERS as READER  # noqa: E402
from cardharness import VPCD_PORT as PORT, stop, until  # noqa: E402

TOOL, SIMCARD = sys.argv[1:3]
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def tool(*args, timeout=30):
    """cnstool ARGS: (exit code, stdout, stderr), as text."""
    return cardharness.run(TOOL, *args, timeout=timeout, text=True)


class Watch:
    """cnstool watch with its output read line by line, each line as parsed JSON."""

    def __init__(self, *args, **popen):
        self.process = subprocess.Popen([TOOL, "watch", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True, **popen)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def next(self, timeout=10):
        """The next event without its time (checked for its form), or None at the end."""
        line = self.lines.get(timeout=timeout)
        if line is None:
            return None
        assert line.endswith(b"\n"), line
        event = json.loads(line)
        assert TIME.match(event.pop("time")), line
        return fields_only(event)

    def end(self, sig=None):
        """Interrupts (with sig) and returns the exit code, the lines left and stderr."""
        code = stop(self.process, sig) if sig else self.process.wait(10)
        rest = []
        while (event := self.next()) is not None:
            rest.append(event)
        return code, rest, self.process.stderr.read().decode()


def inserted(slot, fields=DEMO):
    """An inserted event as compared: personal is what personal --json --checks gives, its
    fields compared, its other parts (which depend on today's date) only present."""
    return {"event": "inserted", "reader": READER[slot], "atr": ATR, "personal": fields}


def fields_only(event):
    """The event with personal cut down to its fields (None stays None)."""
    if event is not None and "personal" in event:
        personal = event["personal"]
        assert sorted(personal) == ["checks", "fields", "flagged", "holder", "layout"], personal
        assert personal["layout"] == "classic", personal
        event["personal"] = personal["fields"]
    return event


def removed(slot):
    return {"event": "removed", "reader": READER[slot]}


class Rig(unittest.TestCase):
    """Cards and processes of one test, all stopped after it."""
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cns-watch-")
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            stop(p)
        shutil.rmtree(self.folder)
        # A card put in before pcscd saw the last one leave would look like that one.
        until(lambda: "\tcard" not in tool("readers")[1], "the readers empty")

    def card(self, slot, *extra):
        """The simulated card in a vpcd slot, once it is in (a card that leaves at once, as
        --remove-after makes it, may be gone again); its log is self.log(slot). vpcd listens
        again only a moment after the last card left: a card refused (exit 3) is started
        again."""
        args = [SIMCARD, "--port", str(PORT + slot), "--log", self.log(slot), *extra]
        shown = READER[slot] + "\tcard"
        deadline = time.monotonic() + 10
        while True:
            p = subprocess.Popen(args, stderr=subprocess.DEVNULL)
            until(lambda: p.poll() is not None or shown in tool("readers")[1], "the card")
            if p.poll() != 3:
                self.processes.append(p)
                return p
            if time.monotonic() > deadline:
                raise AssertionError("vpcd never took the card in slot %d" % slot)
            time.sleep(0.1)

    def log(self, slot):
        return os.path.join(self.folder, "card%d.log" % slot)

    def commands(self, slot):
        """How many commands the card in the slot has received."""
        if not os.path.exists(self.log(slot)):
            return 0
        with open(self.log(slot)) as f:
            return sum(1 for line in f if line.startswith("> "))

    def description(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def watch(self, *args, **popen):
        w = Watch(*args, **popen)
        self.processes.append(w.process)
        return w


class WatchTest(Rig):
    def test_inserted_read_removed_and_inserted_again(self):
        w = self.watch()
        first = self.card(0)
        self.assertEqual(w.next(), inserted(0))
        stop(first)
        self.assertEqual(w.next(), removed(0))
        other = self.description("other.txt", "pin 1 2468\nfile 3F00/1100/1102 record:BIANCHI|LUCA\n")
        self.card(0, "--card", other)
        self.assertEqual(w.next(), inserted(0, ["BIANCHI", "LUCA"]))
        self.assertEqual(w.end(signal.SIGINT), (0, [], ""))

    def test_two_readers_count_and_a_named_reader(self):
        self.card(1)
        self.card(0)
        # Cards already there count as inserted, in reader order; --count 2 ends it.
        w = self.watch("--count", "2")
        self.assertEqual([w.next(), w.next()], [inserted(0), inserted(1)])
        self.assertEqual(w.end(), (0, [], ""))

        named = self.watch("--reader", "00 01", "--count", "1")
        self.assertEqual(named.end(), (0, [inserted(1)], ""))

        code, out, err = tool("watch", "--reader", "Virtual")
        self.assertEqual((code, out), (3, ""))
        self.assertIn("the name fits several readers", err)

    def test_card_pulled_mid_read_and_a_card_of_another_kind(self):
        w = self.watch("--count", "3")
        pulled = self.card(0, "--remove-after", "2")  # at the second SELECT of the record
        event = w.next()
        self.assertEqual(event.pop("error"), "cannot read the personal data: the card's answer "
                                             "was cut off or the connection failed (card "
                                             "removed? pcscd stopped?) (SCARD_F_COMM_ERROR: "
                                             "RPC transport error.)")
        self.assertEqual(event, {"event": "error", "reader": READER[0], "atr": ATR})
        self.assertEqual(w.next(), removed(0))
        stop(pulled)

        self.card(1, "--card", self.description("none.txt", "pin 1 1234\n"))
        event = w.next()
        self.assertEqual(event.pop("error"), "cannot read the personal data: 6A82: file or "
                                             "application not found")
        self.assertEqual(event, {"event": "error", "reader": READER[1], "atr": ATR})

        self.card(0)  # and it goes on
        self.assertEqual(w.end(), (0, [inserted(0)], ""))

    def test_certificate_summary(self):
        self.card(0)
        w = self.watch("--certificate", "--count", "1")
        code, [event], err = w.end()
        self.assertEqual((code, err), (0, ""))
        certificate = event.pop("certificate")
        self.assertEqual(event, inserted(0))
        self.assertEqual(sorted(certificate), ["fiscalCode", "holderName", "issuer", "key",
                                               "notAfter", "notBefore", "serialNumber", "sha256",
                                               "subject"])
        self.assertEqual([certificate[k] for k in ("serialNumber", "key", "fiscalCode")],
                         ["1A2B3C4D", "RSA 2048 bits", "RSSMRA80A41H501Y"])
        self.assertTrue(TIME.match(certificate["notBefore"][:-1] + ".000Z"), certificate)

        # A certificate the checks could not decode gives the reason, in an error line.
        self.card(1, "--card", self.description("bad.txt", "file 3F00/1100/1102 record:X\n"
                                                "file 3F00/1100/1101 hex:30 03 02 01 01\n"))
        w = self.watch("--reader", READER[1], "--certificate", "--count", "1")
        code, [event], err = w.end()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual((event["event"], event["error"]),
                         ("error", "malformed certificate: it is not an X.509 certificate"))

    def test_checks_against_the_issuers_given(self):
        self.card(0)
        # The demo card's certificate is self-signed: given as trusted, it is its own root.
        demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "simcard",
                            "data", "demo-cert.der")
        code, out, err = tool("watch", "--count", "1", "--ca", demo)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(json.loads(out)["personal"]["checks"]["certificate_chain_valid"],
                         {"result": "passed", "detail": "a chain of 1 to the root "
                          "serialNumber=IT:RSSMRA80A41H501Y,CN=ROSSI MARIA,OU=Test Only,"
                          "O=Demo Card Issuer,C=IT"})
        code, out, err = tool("watch", "--ca", os.path.join(self.folder, "none.pem"))
        self.assertEqual((code, out), (2, ""))
        self.assertIn("is not a readable file", err)

    def test_interrupts_end_it_with_exit_0(self):
        self.card(0)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            w = self.watch()
            self.assertEqual(w.next(), inserted(0))  # it waits now
            self.assertEqual(w.end(sig), (0, [], ""), sig)

    def test_usage_errors(self):
        cases = [
            (["--count", "0"], "--count: '0' is too small; give 1 to 1000000000"),
            (["--count", "x"], "--count: 'x'"),
            (["--count", "-1"], "give 1 to 1000000000"),  # the range that holds, not 0
            (["--simulated"], "it takes --reader only, no --simulated or --wait"),
            (["--wait", "1"], "it takes --reader only, no --simulated or --wait"),
            (["--der"], "'watch' takes no --der"),
        ]
        for args, message in cases:
            code, out, err = tool("watch", *args)
            self.assertEqual((code, out), (2, ""), args)
            self.assertIn(message, err, args)

    def test_output_that_fails(self):
        self.card(0)
        # A closed standard output, and /dev/full: exit 5 at the first line.
        for popen in ({"preexec_fn": lambda: os.close(1)}, {"stdout": open("/dev/full", "wb")}):
            p = subprocess.run([TOOL, "watch"], stderr=subprocess.PIPE, timeout=30,
                               start_new_session=True, **popen)
            self.assertEqual(p.returncode, 5)
            self.assertIn(b"output error", p.stderr)
        # A reader of the pipe that goes away: exit 5 at the next line.
        p = subprocess.Popen([TOOL, "watch"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        self.processes.append(p)
        self.assertTrue(select.select([p.stdout], [], [], 10)[0], "no first line")
        self.assertEqual(json.loads(p.stdout.readline())["event"], "inserted")
        p.stdout.close()
        stop(self.processes[0])  # the card leaves: a line to write
        self.assertEqual(p.wait(10), 5)
        self.assertIn(b"output error", p.stderr.read())


class HangingReadTest(Rig):
    """Leaves pcscd to reset, for the watch it outlived, a card that is gone under a
    command: that reader's slot may then take no card for seconds. Run in a sandbox of its
    own, so that no other test meets that slot."""

    def test_second_interrupt_ends_a_read_that_hangs(self):
        self.card(0, "--pause-at", "2:20000")  # holds its answer to the second command
        w = self.watch()
        until(lambda: self.commands(0) >= 2, "the card holding a command")
        # Two different signals, which cannot merge into one pending signal as two alike can.
        w.process.send_signal(signal.SIGINT)
        w.process.send_signal(signal.SIGTERM)
        self.assertEqual(w.end(), (0, [], ""))  # well before the card answers


class PcscdRestartTest(Rig):
    """Kills the sandbox's pcscd: run in a sandbox of its own."""

    def service(self, up):
        until(lambda: (tool("readers")[0] == 0) == up, "pcscd " + ("up" if up else "down"))

    def pcscd(self):
        """A pcscd of this test's own, stopped last; its log told when it does not come up."""
        log = tempfile.TemporaryFile()
        p = subprocess.Popen(["pcscd", "-f", "-c", os.environ["CNS_PCSC_READERS"]],
                             stdout=log, stderr=subprocess.STDOUT)
        self.processes.insert(0, p)
        try:
            self.service(True)
        except AssertionError as e:
            log.seek(0)
            raise AssertionError("%s; pcscd %s, its log: %r" % (
                e, "ended with %s" % p.poll() if p.poll() is not None else "running",
                log.read()[-2000:])) from None
        finally:
            log.close()
        return p

    def assertLost(self, w):
        event = w.next()
        self.assertTrue(event.pop("error").startswith("waiting for the PC/SC service: "), event)
        self.assertEqual(event, {"event": "error"})

    def test_pcscd_killed_and_started_again(self):
        self.card(0)
        w = self.watch()
        self.assertEqual(w.next(), inserted(0))
        sandboxed = int(os.environ["CNS_PCSCD_PID"])
        os.kill(sandboxed, signal.SIGKILL)
        self.assertEqual(w.next(), removed(0))  # its connections went with the service
        self.assertLost(w)
        # Until the sandbox has reaped it, the pid in its pid file answers, and a new pcscd
        # that finds its socket left behind takes it for a pcscd still running and ends.
        until(lambda: not os.path.exists("/proc/%d" % sandboxed), "the killed pcscd reaped")
        pcscd = self.pcscd()
        self.assertEqual(w.next(15), {"event": "recovered"})

        # Lost again with no card event since the last loss: said again.
        stop(pcscd, signal.SIGKILL)
        self.assertLost(w)
        self.pcscd()
        self.assertEqual(w.next(15), {"event": "recovered"})

        self.card(0)  # the first one went with vpcd
        self.assertEqual(w.next(15), inserted(0))
        self.assertEqual(w.end(signal.SIGINT), (0, [], ""))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
