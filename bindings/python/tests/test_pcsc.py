"""The cnscard package over PC/SC: a private pcscd with two vpcd slots, the simulated card
process in slot "Virtual PCD 00 00". Runs inside scripts/pcsc-sandbox.sh, which sets
CNS_VPCD_PORT; CNS_CARD_LAUNCHER names cns-card-launcher, which puts the card in its slot."""
import gc
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import cnscard
from cardharness import APPLICATION_CARD, DEMO_CERT, DEMO_FIELDS, READERS, CardInSlot
from conftest import run_in_threads

SLOT0, SLOT1 = READERS
# PC/SC codes as the signed 32-bit values the library returns.
UNKNOWN_READER = -2146435063  # 0x80100009
TIMEOUT = -2146435062  # 0x8010000A
NO_SMARTCARD = -2146435060  # 0x8010000C
AMBIGUOUS_READER = 0x10105  # CNSC_E_AMBIGUOUS_READER
REMOVED_CARD = -2146434967  # 0x80100069
NO_SERVICE = -2146435043  # 0x8010001D
CANCELLED = -2146435070  # 0x80100002


@pytest.fixture
def simcard():
    """Starts the card program (the demo card, or a description) for one test."""
    started = []

    def start(description=None):
        started.append(CardInSlot(0, *(["--card", description] if description else [])))
        return started[-1]

    yield start
    for card in reversed(started):
        card.stop()


def test_readers_and_selecting_one(simcard):
    simcard()
    assert cnscard.readers() == [SLOT0, SLOT1]
    for reader in [None, "", SLOT0, "00 00"]:
        with cnscard.open(reader, timeout=1) as card:
            assert card.personal() == DEMO_FIELDS
    for reader, timeout, code in [("No Such Reader", 0, UNKNOWN_READER),
                                  ("Virtual", 0, AMBIGUOUS_READER),
                                  ("00 01", 0, NO_SMARTCARD),
                                  ("00 01", 0.3, TIMEOUT)]:
        with pytest.raises(cnscard.CardError) as caught:
            cnscard.open(reader, timeout=timeout)
        assert caught.value.code == code, (reader, caught.value.text)


def test_every_operation_over_pcsc(simcard):
    simcard()
    with open(DEMO_CERT, "rb") as f:
        der = f.read()
    with cnscard.open(SLOT0) as card:
        with pytest.raises(cnscard.PinError) as caught:
            card.verify_pin(bytearray(b"00000"))
        assert (caught.value.code, caught.value.tries_left) == (0x63C2, 2)
        card.verify_pin("12345")
        assert card.certificate() == der
        assert card.personal_raw()[:16] == b"00007C08DEMO0001"


def test_an_application_layout_card_over_pcsc(simcard):
    simcard(APPLICATION_CARD)
    with open(DEMO_CERT, "rb") as f:
        der = f.read()
    with cnscard.open(SLOT0) as card:
        assert card.personal() == DEMO_FIELDS
        assert card.layout == "application"
        assert card.certificate() == der


def test_closing_a_verified_card_leaves_it_unverified(simcard, describe):
    path = describe("pin 1 1234\nfile 3F00/1100/1102 read-pin=1 record:A|BC\n")
    simcard(path)
    with cnscard.open(SLOT0) as card:
        with pytest.raises(cnscard.CardError) as caught:
            card.personal()
        assert caught.value.code == 0x6982  # security status not satisfied
        card.verify_pin("1234")
        assert card.personal() == ["A", "BC"]
    with cnscard.open(SLOT0) as card:
        with pytest.raises(cnscard.CardError) as caught:
            card.personal_raw()
        assert caught.value.code == 0x6982
    # A card the program forgot to close is closed, and reset, when it is collected.
    card = cnscard.open(SLOT0)
    card.verify_pin(b"1234")
    del card
    gc.collect()
    with cnscard.open(SLOT0) as card:
        with pytest.raises(cnscard.CardError) as caught:
            card.personal_raw()
        assert caught.value.code == 0x6982


# Another program using the package from the source tree.
PROGRAM_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(cnscard.__path__[0]))
# Programs that present the PIN and never close their card, and whether another program
# then finds the card reset (True) or still verified (False).
VERIFIED = ("import os, sys, cnscard\n"
            "card = cnscard.open(%r)\n"
            "card.verify_pin(b'1234')\n" % SLOT0)
LEFT_UNCLOSED = [
    ("collected", "del card\nprint('dropped', flush=True)\nsys.stdin.read()\n", True),
    ("a global at exit", "", True),
    ("a cycle at exit", "card.me = card\ndel card\n", True),
    ("an uncaught exception", "raise RuntimeError('gone')\n", True),
    # A forked child exits with the parent's card in its memory: it must leave it alone.
    ("a forked child",
     "child = os.fork()\n"
     "if child == 0:\n    sys.exit(0)\n"
     "assert os.waitpid(child, 0)[1] == 0\n"
     "card.personal_raw()\n", True),
    # No library can run at os._exit (nor at a crash or abort): the card stays verified.
    ("os._exit", "os._exit(0)\n", False),
]


@pytest.mark.parametrize("name,ending,reset", LEFT_UNCLOSED, ids=[r[0] for r in LEFT_UNCLOSED])
def test_which_endings_reset_a_card_left_unclosed(simcard, describe, name, ending, reset):
    simcard(describe("pin 1 1234\nfile 3F00/1100/1102 read-pin=1 record:A|BC\n"))
    program = subprocess.Popen([sys.executable, "-c", VERIFIED + ending], env=PROGRAM_ENV,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if name == "collected":  # seen while the program still runs
            assert program.stdout.readline() == "dropped\n"
            with cnscard.open(SLOT0) as card:
                with pytest.raises(cnscard.CardError) as caught:
                    card.personal_raw()
                assert caught.value.code == 0x6982
        program.communicate(timeout=30)
    finally:
        program.kill()
        program.wait(10)
    assert program.returncode == (1 if "exception" in name else 0)
    with cnscard.open(SLOT0) as card:
        if reset:
            with pytest.raises(cnscard.CardError) as caught:
                card.personal_raw()
            assert caught.value.code == 0x6982  # security status not satisfied
        else:
            assert card.personal_raw() == b"00000D01A02BC"


def test_a_reset_by_another_program_is_told_once(simcard, describe):
    simcard(describe("pin 1 1234\nfile 3F00/1100/1102 read-pin=1 record:A|BC\n"))
    with cnscard.open(SLOT0) as card:
        card.verify_pin("1234")
        assert (card.personal_raw(), card.was_reset()) == (b"00000D01A02BC", False)
        # It presents the PIN too, so its close resets the card.
        other = "import cnscard; c = cnscard.open(%r); c.verify_pin(b'1234'); c.close()" % SLOT0
        subprocess.run([sys.executable, "-c", other], env=PROGRAM_ENV, check=True, timeout=30)
        with pytest.raises(cnscard.CardError) as caught:
            card.personal_raw()
        assert caught.value.code == 0x6982  # the PIN went with the reset
        assert [card.was_reset(), card.was_reset()] == [True, False]
        card.verify_pin("1234")
        assert (card.personal_raw(), card.was_reset()) == (b"00000D01A02BC", False)
    with pytest.raises(ValueError, match="closed"):
        card.was_reset()


def test_cancel_wait_ends_the_waits_under_way(simcard):
    simcard()
    outcomes = []

    def waiting(call):
        try:
            outcomes.append(call())
        except cnscard.CardError as e:
            outcomes.append(e.code)

    # Slot 1 holds no card: each would wait for ever, or 30 s.
    threads = [threading.Thread(target=waiting, args=(call,)) for call in
               [lambda: cnscard.wait_for_card("00 01"), lambda: cnscard.open("00 01", 30)]]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 20
    while any(t.is_alive() for t in threads) and time.monotonic() < deadline:
        cnscard.cancel_wait()  # again until both waits have begun and ended
        time.sleep(0.05)
    for t in threads:
        t.join(1)
    assert outcomes == [CANCELLED, CANCELLED]
    assert cnscard.wait_for_card("00 01", timeout=0.3) is None  # a later wait waits as usual


def test_threads_each_with_a_card_on_one_reader(simcard):
    simcard()
    with open(DEMO_CERT, "rb") as f:
        der = f.read()
    results = []

    def work():
        with cnscard.open(SLOT0) as card:
            for _ in range(5):
                results.append((card.certificate(), card.personal()))

    run_in_threads(work, 4)
    assert results == [(der, DEMO_FIELDS)] * 20


def test_a_card_pulled_out_gives_an_error(simcard):
    card_process = simcard()
    card = cnscard.open(SLOT0)
    card_process.stop()
    with pytest.raises(cnscard.CardError) as caught:
        card.personal()
    assert caught.value.code == REMOVED_CARD, caught.value.text
    card.close()


def test_wait_for_card(simcard):
    assert cnscard.wait_for_card(timeout=0) is None  # no card anywhere
    assert cnscard.wait_for_card("00 01", timeout=0.3) is None
    with pytest.raises(cnscard.CardError) as caught:
        cnscard.wait_for_card("Virtual", timeout=0.3)
    assert caught.value.code == AMBIGUOUS_READER
    for bad, error in [(-1, ValueError), ("1", TypeError), (True, TypeError)]:
        with pytest.raises(error):
            cnscard.wait_for_card(timeout=bad)

    got = []
    waiting = threading.Thread(target=lambda: got.append(cnscard.wait_for_card("00 00", 20)))
    waiting.start()
    simcard()  # the card comes while the other thread waits
    waiting.join(20)
    assert not waiting.is_alive()
    assert got == [SLOT0]
    assert cnscard.wait_for_card() == SLOT0  # a card already there counts, no limit needed
    assert cnscard.wait_for_card("00 00", timeout=0) == SLOT0


def _dead(pid):
    """pcscd is the sandbox's child: once killed it is a zombie until the sandbox's shell
    reaps it, which may come between the open and the read."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):  # reaped
        return True


def test_pcscd_killed_gives_errors_not_hangs(simcard):
    """Last: it leaves the sandbox without its PC/SC service."""
    simcard()
    card = cnscard.open(SLOT0)
    pid = int(os.environ["CNS_PCSCD_PID"])
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 10
    while not _dead(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert _dead(pid)
    # One code for a service gone, however the call met its end: pcsc-lite's own
    # SCARD_W_SECURITY_VIOLATION for a connection closed under a call is told as it.
    for call in [card.personal, card.certificate, cnscard.readers, lambda: cnscard.open(SLOT0, 0)]:
        with pytest.raises(cnscard.CardError) as caught:
            call()
        assert caught.value.code == NO_SERVICE, (call, caught.value.text)
    card.close()
