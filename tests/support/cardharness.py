"""What the Python tests of the programs and of the binding share: the demo card's data, a
program run in a session of its own, bounded waits, processes stopped by their PID, the
simulated card in a vpcd slot, and another program's exclusive hold on a card.

Over PC/SC the tests run inside scripts/pcsc-sandbox.sh (CNS_VPCD_PORT, CNS_PCSCD_PID);
CNS_CARD_LAUNCHER names cns-card-launcher, through which a card takes a slot.
"""
import ctypes
import os
import select
import signal
import subprocess
import time

_DATA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                      "simcard", "data"))
DEMO_CERT = os.path.join(_DATA, "demo-cert.der")
# The demo card's holder on a card of the newer batches (files under the application).
APPLICATION_CARD = os.path.join(_DATA, "application-layout.txt")
# The demo card's personal-data record, field by field.
DEMO_FIELDS = ["DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "01011980", "F", "",
               "RSSMRA80A41H501Y", "ITA", "ROMA", "VIA DELLE PROVE 1 00100 ROMA"]
DEMO_PIN = "12345"
# The simulated card's ATR, T=1, and the sandbox's two vpcd readers.
DEMO_ATR = "3B8701434E532D53494DA2"
READERS = ["Virtual PCD 00 00", "Virtual PCD 00 01"]
VPCD_PORT = int(os.environ.get("CNS_VPCD_PORT", "35963"))


def run(program, *args, stdin=None, timeout=30, text=False, **popen):
    """Runs a program in a session of its own (no controlling terminal, so it never prompts
    on the terminal of whoever runs the tests): the exit code, stdout (bytes, or text with
    text=True) and stderr as text."""
    popen.setdefault("stdout", subprocess.PIPE)
    p = subprocess.run([program, *args], input=stdin, stderr=subprocess.PIPE, timeout=timeout,
                       start_new_session=True, **popen)
    out = p.stdout or b""
    return p.returncode, out.decode() if text else out, p.stderr.decode(errors="replace")


def until(condition, what, timeout=10):
    """Polls condition() until it holds; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %g s" % (what, timeout))
        time.sleep(0.05)


def stop(process, sig=signal.SIGTERM):
    """Sends sig (unless the process has ended), SIGKILL after 10 s; the exit code."""
    if process.poll() is None:
        process.send_signal(sig)
    try:
        return process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(10)


class CardInSlot:
    """The simulated card (cns-simcard OPTIONS...) in vpcd slot 0 or 1 through
    cns-card-launcher: started with one bounded wait for pcscd to show it; stop() ends it and
    waits, bounded, for the slot to be empty (the launcher is killed if it does not finish in
    time)."""

    def __init__(self, slot, *options):
        self.p = subprocess.Popen([os.environ["CNS_CARD_LAUNCHER"], str(slot), *options],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.p.stdout], [], [], 15)
        if not ready or self.p.stdout.readline() != b"ready\n":
            self.stop()
            raise RuntimeError("the simulated card did not appear in slot %d" % slot)

    def stop(self):
        if self.p.stdin.closed:
            return
        self.p.stdin.close()
        try:
            self.p.wait(15)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(5)
        self.p.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ExclusiveHold:
    """Another program's exclusive hold on a reader's card (SCARD_SHARE_EXCLUSIVE), through
    libpcsclite itself, for as long as the with block lasts or until release()."""

    def __init__(self, reader):
        self.lib = ctypes.CDLL("libpcsclite.so.1")
        self.context = ctypes.c_long()
        self.card = ctypes.c_long()
        protocol = ctypes.c_ulong()
        rc = self.lib.SCardEstablishContext(ctypes.c_ulong(2), None, None,
                                            ctypes.byref(self.context))
        if rc == 0:
            rc = self.lib.SCardConnect(self.context, reader.encode(), ctypes.c_ulong(1),
                                       ctypes.c_ulong(3), ctypes.byref(self.card),
                                       ctypes.byref(protocol))
        if rc != 0:
            raise RuntimeError("cannot hold the card: 0x%08X" % (rc & 0xFFFFFFFF))
        self.held = True

    def release(self):
        if self.held:
            self.lib.SCardDisconnect(self.card, ctypes.c_ulong(0))
            self.lib.SCardReleaseContext(self.context)
            self.held = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
