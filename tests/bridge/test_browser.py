#!/usr/bin/env python3
"""A real browser reads the card through cns-bridge: headless chromium loads a page from an
allowed origin (a static server of this test's own, on another port) that opens an
EventSource on /v1/events and fetches /v1/card on each insertion, while a simulated card is
inserted, removed and inserted again over a private pcscd. A page from an origin not allowed
reads nothing. Runs inside scripts/pcsc-sandbox.sh; every process is stopped by its PID.

usage: test_browser.py CNS_BRIDGE CNS_SIMCARD CHROMIUM
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cardharness import VPCD_PORT, stop, until  # noqa: E402

BRIDGE, SIMCARD, CHROMIUM = sys.argv[1:4]

# What a page author writes: the holder's fiscal code on each insertion, and the removals.
PAGE = """<!doctype html><meta charset="utf-8"><title>card</title>
<pre id="out"></pre>
<script>
const bridge = "http://127.0.0.1:%(port)d";
const out = document.getElementById("out");
const say = (text) => { out.textContent += text + "\\n"; };
const events = new EventSource(bridge + "/v1/events");
let insertions = 0;
events.addEventListener("inserted", async (e) => {
  say("event " + JSON.parse(e.data).card.holder.fiscal_code);
  const card = await (await fetch(bridge + "/v1/card")).json();
  say("fetch " + card.holder.fiscal_code + " " + card.holder.surname);
  if (++insertions == 2) { events.close(); say("done"); }
});
events.addEventListener("removed", () => say("removed"));
events.onerror = () => { say("stream error"); events.close(); };
fetch(bridge + "/v1/status").then(r => r.json()).then(s => say("status " + s.readers.length),
                                                      () => say("status refused"));
</script>
"""


class Log:
    """A process's standard error, gathered on a thread."""

    def __init__(self, stream):
        self.text = ""
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.text += line.decode(errors="replace")


def browse(url, folder):
    """chromium's DOM of the page once it is done (its fetches and streams ended)."""
    args = [CHROMIUM, "--headless", "--disable-gpu", "--user-data-dir=" + folder,
            "--virtual-time-budget=60000", "--dump-dom", url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # chromium refuses to run as root with its sandbox
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def main():
    work = tempfile.mkdtemp(prefix="cns-browser-")
    processes = []
    try:
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=work, **k)

            def log_message(self, *a):
                pass

        pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=pages.serve_forever, daemon=True).start()
        page_port = pages.server_address[1]
        allowed = "http://127.0.0.1:%d" % page_port
        bridge = subprocess.Popen([BRIDGE, "--port", "0", "--allow", allowed],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        processes.append(bridge)
        port = int(re.match(rb"listening on http://127.0.0.1:(\d+)\n",
                            bridge.stdout.readline()).group(1))
        log = Log(bridge.stderr)
        with open(os.path.join(work, "page.html"), "w") as f:
            f.write(PAGE % {"port": port})

        # The page from another origin (localhost is one): refused, nothing read.
        other = browse("http://localhost:%d/page.html" % page_port, os.path.join(work, "p1"))
        dom = other.communicate(timeout=120)[0].decode()
        assert "status refused" in dom and "stream error" in dom, dom
        assert "RSSMRA80A41H501Y" not in dom and "ROSSI" not in dom, dom
        assert re.search(r"http://localhost:\d+ GET /v1/status 403", log.text), log.text

        browser = browse(allowed + "/page.html", os.path.join(work, "p2"))
        processes.append(browser)
        until(lambda: (allowed + " GET /v1/status 200") in log.text, "the page's status read",
              60)
        time.sleep(1)  # its event stream open
        card = subprocess.Popen([SIMCARD, "--port", str(VPCD_PORT)], stderr=subprocess.DEVNULL)
        processes.append(card)
        until(lambda: log.text.count(allowed + " GET /v1/card 200") == 1, "the first fetch", 20)
        stop(card)
        time.sleep(1.5)
        card = subprocess.Popen([SIMCARD, "--port", str(VPCD_PORT)], stderr=subprocess.DEVNULL)
        processes.append(card)
        dom = browser.communicate(timeout=120)[0].decode()
        text = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S).group(1)
        lines = [line for line in text.split("\n") if line and not line.startswith("status")]
        expected = ["event RSSMRA80A41H501Y", "fetch RSSMRA80A41H501Y ROSSI", "removed",
                    "event RSSMRA80A41H501Y", "fetch RSSMRA80A41H501Y ROSSI", "done"]
        assert lines == expected, (text, log.text)
        print("the page showed:\n" + text)
        pages.shutdown()
    finally:
        for p in reversed(processes):
            stop(p)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
