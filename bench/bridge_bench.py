#!/usr/bin/env python3
"""cns-bridge against cnstool on the same simulated card over a private pcscd, in pairs run
alternately so that drifts of the machine fall on both sides:
  - GET /v1/card (a new connection each, as a page's fetch) against one
    `cnstool personal --json --checks` (the same reads: record, certificate, checks);
  - a card's insertion to the bridge's `inserted` event against `cnstool watch`'s line for
    the same insertion (the card monitor and the same reads, without HTTP).
Prints medians and ratios.

usage: scripts/pcsc-sandbox.sh python3 bench/bridge_bench.py CNS_BRIDGE CNSTOOL CNS_SIMCARD [N]
"""
import http.client
import os
import statistics
import subprocess
import sys
import threading
import time

BRIDGE, TOOL, SIMCARD = sys.argv[1:4]
N = int(sys.argv[4]) if len(sys.argv) > 4 else 30
VPCD_PORT = int(os.environ.get("CNS_VPCD_PORT", "35963"))


def stop(p):
    if p.poll() is None:
        p.terminate()
    p.wait(10)


def line_waiter(stream, marker):
    """A thread that notes the time each line holding marker arrives, and signals it."""
    times = []
    ready = threading.Semaphore(0)

    def read():
        try:
            for line in stream:
                if marker in line:
                    times.append(time.perf_counter())
                    ready.release()
        except (AttributeError, OSError, ValueError):  # the stream closed under it at the end
            pass

    threading.Thread(target=read, daemon=True).start()
    return times, ready


def main():
    bridge = subprocess.Popen([BRIDGE, "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    port = int(bridge.stdout.readline().decode().rsplit(":", 1)[1])
    card = subprocess.Popen([SIMCARD, "--port", str(VPCD_PORT)], stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", "/v1/card")
            if c.getresponse().status == 200:
                break
            time.sleep(0.1)
        fetch, tool = [], []
        for _ in range(N):
            start = time.perf_counter()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", "/v1/card")
            r = c.getresponse()
            assert r.status == 200 and b"RSSMRA80A41H501Y" in r.read()
            c.close()
            fetch.append(time.perf_counter() - start)
            start = time.perf_counter()
            out = subprocess.run([TOOL, "personal", "--json", "--checks"], check=True,
                                 stdout=subprocess.PIPE).stdout
            assert b"RSSMRA80A41H501Y" in out
            tool.append(time.perf_counter() - start)
        stop(card)

        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("GET", "/v1/events")
        stream = c.getresponse()
        watch = subprocess.Popen([TOOL, "watch"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        bridge_times, bridge_ready = line_waiter(stream, b"event: inserted")
        watch_times, watch_ready = line_waiter(watch.stdout, b'"inserted"')
        to_bridge, to_watch = [], []
        for _ in range(min(N, 15)):
            time.sleep(0.5)
            start = time.perf_counter()
            card = subprocess.Popen([SIMCARD, "--port", str(VPCD_PORT)],
                                    stderr=subprocess.DEVNULL)
            assert bridge_ready.acquire(timeout=15) and watch_ready.acquire(timeout=15)
            to_bridge.append(bridge_times[-1] - start)
            to_watch.append(watch_times[-1] - start)
            stop(card)
        stop(watch)
        c.close()
    finally:
        stop(card)
        stop(bridge)

    def row(name, ours, theirs, other):
        a, b = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
        print("%-34s %8.2f ms   %-28s %8.2f ms   ratio %.2f" % (name, a, other, b, a / b))

    print("medians of %d pairs (the load: %s)" % (N, open("/proc/loadavg").read().split()[0]))
    row("GET /v1/card", fetch, tool, "cnstool personal --json --checks")
    row("insertion to event: inserted", to_bridge, to_watch, "cnstool watch's line")


if __name__ == "__main__":
    main()
