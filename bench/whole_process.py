"""Whole processes, as users pay for them: each command started, run and ended, beside a
yardstick doing the same work, over the sandbox's pcscd and cns-simcard. Runs inside
scripts/pcsc-sandbox.sh; scripts/bench.sh calls it.

    whole_process.py BUILD BARE_CLIENT CAPI_ONESHOT PAIRS

Each row runs PAIRS alternated pairs (which side goes first alternates too), so that drifts
of a loaded machine fall on both sides alike; the ratio is taken per pair, and the table
gives its median with its quartiles and min-max, each side's median time, the machine's load
as the row started, the instructions each side's process ran (callgrind, one run each: the
figure that does not move with the load; pcscd's and the card's work are not in it), and
peak memory (max RSS, measured in runs of its own).

Then the card event to the JSON line, what a desk waiting for cards pays: each side waits on
the empty reader, the card comes in, and the time is taken from pcscd telling its clients (a
probe, the bare client's notify, waits beside it and says so) to the side's line; the first
card of each process, PAIRS pairs (each pair is two insertions).

CNS_BENCH_ROWS=TEXT runs only the rows whose name holds TEXT (for trying one)."""
import os
import selectors
import statistics
import subprocess
import sys
import time

BUILD, BARE, CAPI, PAIRS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
TOOL = os.path.join(BUILD, "tools", "cnstool", "cnstool")
SIMCARD = os.path.join(BUILD, "simcard", "cns-simcard")
READER = "Virtual PCD 00 00"
PYTHON = os.environ.get("CNS_PYTHON", "/usr/bin/python3")
# The package as the build lays it out (with its constants), and both packages byte-compiled,
# as installed ones are (Debian's pyscard is): the bytecode goes into the build folder, and
# so does pyscard's then.
PY_ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "bindings", "python-package"),
              CNS_LIBRARY=os.path.join(BUILD, "capi", "libcnsc.so.1"),
              PYTHONPYCACHEPREFIX=os.path.join(BUILD, "pycache"))
PY_ENV.pop("PYTHONDONTWRITEBYTECODE", None)
DEMO_PIN = b"12345"

PY_ONESHOT = ("import sys, cnscard\n"
              "with cnscard.open(sys.argv[1]) as card:\n"
              "    sys.stdout.buffer.write(card.certificate())\n")
PYSCARD_ONESHOT = ("import sys\n"
                   "from smartcard.System import readers\n"
                   "reader = [r for r in readers() if str(r) == sys.argv[1]][0]\n"
                   "connection = reader.createConnection()\n"
                   "connection.connect()\n"
                   "out = b''\n"
                   "for line in sys.stdin:\n"
                   "    data, sw1, sw2 = connection.transmit(list(bytes.fromhex(line)))\n"
                   "    out += bytes(data)\n"
                   "sys.stdout.buffer.write(out)\n")


def run_once(argv, stdin, env):
    """Wall time (ms) of one process, start to end."""
    start = time.perf_counter()
    p = subprocess.run(argv, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=env)
    elapsed = (time.perf_counter() - start) * 1000
    if p.returncode != 0:
        sys.exit("whole_process: %s failed (%d): %s" % (argv, p.returncode, p.stderr.decode()))
    return elapsed


def instructions(argv, stdin, env):
    """Instructions one process runs (millions), under callgrind."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                       input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                       check=True)
    collected = [line for line in p.stderr.decode().splitlines() if "Collected" in line]
    return int(collected[-1].split()[-1]) / 1e6


def peak_mb(argv, stdin, env):
    """Peak memory (max RSS, MB) of one process, the median of three runs. Under GNU time,
    a small process of its own: a child of this Python would start from Python's high-water
    mark."""
    peaks = []
    for _ in range(3):
        p = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], input=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                           check=True)
        peaks.append(int(p.stderr.decode().split()[-1]) / 1024)
    return statistics.median(peaks)


def apdus(*command):
    """The command APDUs cnstool sends for a command, from its trace, as hex lines."""
    p = subprocess.run([TOOL, "--reader", READER, "--trace", *command], input=DEMO_PIN + b"\n",
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    lines = [line[2:] for line in p.stderr.decode().splitlines() if line.startswith("> ")]
    # VERIFY's data is masked in the trace: the demo PIN, padded as the card takes it.
    return "".join(line.replace("** " * 8, "31 32 33 34 35 FF FF FF ") + "\n"
                   for line in lines).encode()


def card_in_reader():
    p = subprocess.run([BARE, "readers"], capture_output=True, check=True)
    return (READER + ": card\n").encode() in p.stdout


def start_card(wait=True):
    card = subprocess.Popen([SIMCARD, "--port", os.environ["CNS_VPCD_PORT"]],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait:
        return card
    for _ in range(100):
        if card_in_reader():
            return card
        time.sleep(0.05)
    card.kill()
    sys.exit("whole_process: the simulated card did not come into the reader")


def remove_card(card):
    card.kill()
    card.wait()
    for _ in range(100):
        if not card_in_reader():
            return
        time.sleep(0.02)
    sys.exit("whole_process: the simulated card did not leave the reader")


def event_to_line(argv, stdin):
    """Milliseconds from pcscd telling its clients of a card coming in (the probe's word) to
    the line of argv (given stdin), a process waiting for its first card."""
    watcher = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    watcher.stdin.write(stdin)
    watcher.stdin.close()
    probe = subprocess.Popen([BARE, "notify", READER], stdout=subprocess.PIPE)
    time.sleep(0.1)  # both started and waiting
    card = start_card(wait=False)
    seen = {}
    with selectors.DefaultSelector() as selector:
        selector.register(watcher.stdout, selectors.EVENT_READ, "line")
        selector.register(probe.stdout, selectors.EVENT_READ, "event")
        deadline = time.monotonic() + 10
        while len(seen) < 2 and time.monotonic() < deadline:
            for key, _ in selector.select(deadline - time.monotonic()):
                now = time.perf_counter()
                if key.fileobj.readline():
                    seen.setdefault(key.data, now)
                selector.unregister(key.fileobj)
    for p in (watcher, probe):
        p.kill()
        p.wait()
        p.stdout.close()
    remove_card(card)
    if len(seen) < 2:
        sys.exit("whole_process: %s: no line for the card" % argv)
    return (seen["line"] - seen["event"]) * 1000


def alternated(ours, base):
    """PAIRS pairs (ours(), base()), which side goes first alternating."""
    pairs = []
    for i in range(PAIRS):
        if i % 2 == 0:
            a, b = ours(), base()
        else:
            b, a = base(), ours()
        pairs.append((a, b))
    return pairs


def ratio_cells(pairs):
    """Each side's median, and the median ratio with its quartiles and min-max."""
    ratios = [a / b for a, b in pairs]
    q1, _, q3 = statistics.quantiles(ratios, n=4)
    return (statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs),
            statistics.median(ratios), q1, q3, min(ratios), max(ratios))


def main():
    card = start_card()
    try:
        certificate = apdus("certificate", "--der")
        personal = apdus("personal")
        verify = apdus("verify-pin", "--pin-stdin")
        watch = personal + certificate
        env = dict(os.environ)
        tool = [TOOL, "--reader", READER]
        # name, goal, like for like, (ours argv, stdin, env), (yardstick argv, stdin, env)
        rows = [
            ("cnstool certificate --der", 1.25, "yes: same APDUs, same bytes out",
             (tool + ["certificate", "--der"], b"", env),
             ([BARE, "apdus", READER, "leave"], certificate, env)),
            ("cnstool personal", 1.3, "yes: same APDUs (ours also splits and prints)",
             (tool + ["personal"], b"", env), ([BARE, "apdus", READER, "leave"], personal, env)),
            ("cnstool verify-pin", 1.3, "yes: same APDUs, reset at close",
             (tool + ["verify-pin", "--pin-stdin"], DEMO_PIN + b"\n", env),
             ([BARE, "apdus", READER, "reset"], verify, env)),
            ("cnstool readers", 1.3, "yes: list and one status look",
             ([TOOL, "readers"], b"", env), ([BARE, "readers"], b"", env)),
            ("cnstool watch --count 1", 1.3,
             "no: same APDUs, but ours decodes the certificate for its checks (loads and "
             "starts libcrypto); also watches PnP",
             ([TOOL, "watch", "--reader", READER, "--count", "1"], b"", env),
             ([BARE, "watch", READER], watch, env)),
            ("C interface one-shot certificate", 1.3, "yes: same APDUs",
             ([CAPI, READER], b"", env), ([BARE, "apdus", READER, "leave"], certificate, env)),
            ("Python one-shot certificate vs pyscard", 1.3, "yes: same APDUs, both Python",
             ([PYTHON, "-c", PY_ONESHOT, READER], b"", PY_ENV),
             ([PYTHON, "-c", PYSCARD_ONESHOT, READER], certificate, PY_ENV)),
            ("Python import cnscard vs smartcard.System", 1.3, "yes: import only",
             ([PYTHON, "-c", "import cnscard"], b"", PY_ENV),
             ([PYTHON, "-c", "import smartcard.System"], b"", PY_ENV)),
        ]
        only = os.environ.get("CNS_BENCH_ROWS", "")
        rows = [row for row in rows if only in row[0]]
        load_before = os.getloadavg()
        results = []
        for name, goal, like, ours, base in rows:
            load = os.getloadavg()[0]
            run_once(*ours)  # warm the page cache (and Python's bytecode) for both sides
            run_once(*base)
            pairs = alternated(lambda: run_once(*ours), lambda: run_once(*base))
            results.append((name, goal, like, load, pairs, instructions(*ours),
                            instructions(*base), peak_mb(*ours), peak_mb(*base)))
        remove_card(card)
        card = None
        events = []
        for name, goal, like, ours, base in [
                ("cnstool watch --count 1: card event to JSON line, first card", 1.3,
                 "same APDUs; ours also splits, checks (decoding the certificate) and writes "
                 "JSON",
                 ([TOOL, "watch", "--reader", READER, "--count", "1"], b""),
                 ([BARE, "watch", READER], watch))]:
            if only not in name:
                continue
            load = os.getloadavg()[0]
            pairs = alternated(lambda: event_to_line(*ours), lambda: event_to_line(*base))
            events.append((name, goal, like, load, pairs))
        load_after = os.getloadavg()
    finally:
        if card is not None:
            card.kill()
            card.wait()

    print("Whole processes over pcscd and cns-simcard: %d alternated pairs a row; load "
          "average %.1f %.1f %.1f before, %.1f %.1f %.1f after, on %d processors"
          % ((PAIRS,) + load_before + load_after + (os.cpu_count(),)))
    print()
    print("| work | ours ms | yardstick ms | ratio: median (quartiles; min-max) | goal | load "
          "| instructions M ours / yardstick | peak MB ours / yardstick | like for like |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, goal, like, load, pairs, ours_ins, base_ins, ours_mb, base_mb in results:
        ours_ms, base_ms, ratio, q1, q3, low, high = ratio_cells(pairs)
        verdict = "met" if ratio <= goal else "NOT met"
        print("| %s | %.2f | %.2f | %.2f (%.2f-%.2f; %.2f-%.2f) | <= %.2f: %s | %.1f "
              "| %.2f / %.2f (%.2f) | %.1f / %.1f (%.2f) | %s |"
              % (name, ours_ms, base_ms, ratio, q1, q3, low, high, goal, verdict,
                 load, ours_ins, base_ins, ours_ins / base_ins, ours_mb, base_mb,
                 ours_mb / base_mb, like))
    print()
    for personal in (r for r in results if r[0] == "cnstool personal"):
        peak = personal[7] / personal[8]
        print("Peak memory goal: a command that parses no certificate (cnstool personal) <= "
              "1.5x the bare client's: %.2f, %s." % (peak, "met" if peak <= 1.5 else "NOT met"))
    if not events:
        return
    print()
    print("Card event to JSON line: each side waiting on the empty reader, the card put in; "
          "from pcscd telling its clients to the side's line; %d alternated pairs"
          % len(events[0][4]))
    print()
    print("| work | ours ms | yardstick ms | ratio: median (quartiles; min-max) | goal | load "
          "| like for like |")
    print("|---|---|---|---|---|---|---|")
    for name, goal, like, load, pairs in events:
        ours_ms, base_ms, ratio, q1, q3, low, high = ratio_cells(pairs)
        print("| %s | %.2f | %.2f | %.2f (%.2f-%.2f; %.2f-%.2f) | <= %.2f: %s | %.1f | %s |"
              % (name, ours_ms, base_ms, ratio, q1, q3, low, high, goal,
                 "met" if ratio <= goal else "NOT met", load, like))


main()
