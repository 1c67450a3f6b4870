#!/usr/bin/env python3
"""cns-bridge over HTTP: the Host, Origin and preflight rules, the keys an origin may have,
the error codes, the limits, the event stream. InProcess runs on the simulated card; OverPcsc
runs inside scripts/pcsc-sandbox.sh with cns-simcard cards. Every process started here is
stopped by its PID, every wait bounded.

usage: test_bridge.py CNS_BRIDGE [TEST_NAME ...]   (CNS_CARD_LAUNCHER: cns-card-launcher)
"""
import http.client
import json
import os
import queue
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cardharness import DEMO_ATR as ATR, DEMO_FIELDS as DEMO, READERS as READER  # noqa: E402
from cardharness import APPLICATION_CARD, DEMO_CERT, CardInSlot, ExclusiveHold  # noqa: E402
from cardharness import stop, until  # noqa: E402

BRIDGE = sys.argv[1]
COMMAND = os.environ.get("CNS_EMULATOR", "").split() + [BRIDGE]  # under Wine: "wine"
PAGE = "http://127.0.0.1:8000"
CHECKS = ["fiscal_code_valid", "birth_date_matches_fiscal_code", "sex_matches_fiscal_code",
          "fiscal_code_matches_certificate", "card_valid_now", "certificate_valid_now",
          "certificate_chain_valid"]


def processor_seconds(pid):
    """The processor time a process has used, user and system."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_bounded(pipe, seconds, line=False):
    """What a pipe gives until its end (or, with line, its first line), for at most seconds:
    under Wine a process the program started may keep the pipe open after it ended."""
    deadline = time.monotonic() + seconds
    data = b""
    while not (line and data.endswith(b"\n")):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            break
        chunk = os.read(pipe.fileno(), 1 if line else 65536)
        if not chunk:
            break
        data += chunk
    return data


class Bridge:
    """cns-bridge on a free port; stop() sends SIGTERM and returns the exit code."""

    def __init__(self, *args, files=None):
        """files: at most that many descriptors open in the bridge."""
        def limit():
            if files:
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

        self.process = subprocess.Popen([*COMMAND, "--port", "0", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True,
                                        preexec_fn=limit if files else None)
        line = read_bounded(self.process.stdout, 60, line=True).decode()
        if not line.startswith("listening on http://127.0.0.1:"):
            self.stop()
            raise AssertionError("no listening line: %r %r" % (line, self.log))
        self.port = int(line.rsplit(":", 1)[1])
        self.log = b""

    def request(self, path, method="GET", headers=None, host=None, timeout=15):
        """(status, headers as a dict with lower-case names, body)."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            c.putheader("Host", host or "127.0.0.1:%d" % self.port)
            for name, value in (headers or {}).items():
                c.putheader(name, value)
            c.endheaders()
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def json(self, path, origin=None):
        status, headers, body = self.request(path, headers={"Origin": origin} if origin else {})
        return status, json.loads(body)

    def stop(self):
        if self.process.stdout.closed:
            return self.process.returncode
        code = stop(self.process)
        self.log = read_bounded(self.process.stderr, 10)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


class Rig(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cns-bridge-")
        self.bridges = []

    def tearDown(self):
        for b in self.bridges:
            b.stop()
        shutil.rmtree(self.folder)

    def bridge(self, *args):
        b = Bridge(*args)
        self.bridges.append(b)
        return b

    def file(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class InProcess(Rig):
    def setUp(self):
        super().setUp()
        self.b = self.bridge("--simulated", "--allow", PAGE, "--allow",
                             "http://localhost:8000=fiscal_code,surname")

    def test_host_table(self):
        p = self.b.port
        for host, status in [("127.0.0.1:%d" % p, 200), ("localhost:%d" % p, 200),
                             ("[::1]:%d" % p, 200), ("127.0.0.1", 421),
                             ("127.0.0.1:%d" % (p + 1), 421), ("evil.example:%d" % p, 421),
                             ("LOCALHOST:%d" % p, 421), ("127.0.0.1:%d.evil" % p, 421)]:
            s, headers, body = self.b.request("/v1/card", host=host)
            self.assertEqual(s, status, host)
            if status == 421:
                self.assertEqual(json.loads(body)["error"], "wrong_host")
                self.assertNotIn(b"ROSSI", body)

    def test_origin_table(self):
        for origin, status, allowed in [
                (None, 200, None), (PAGE, 200, PAGE), ("http://localhost:8000", 200,
                                                       "http://localhost:8000"),
                ("null", 403, None), ("http://127.0.0.1:8001", 403, None),
                ("https://127.0.0.1:8000", 403, None), (PAGE + "/", 403, None),
                ("http://127.0.0.1", 403, None), ("*", 403, None)]:
            s, headers, body = self.b.request("/v1/card",
                                              headers={"Origin": origin} if origin else {})
            self.assertEqual(s, status, origin)
            self.assertEqual(headers.get("access-control-allow-origin"), allowed, origin)
            self.assertNotIn("access-control-allow-credentials", headers)
            if allowed:
                self.assertEqual(headers["vary"], "Origin")
            if status == 403:
                self.assertEqual(json.loads(body)["error"], "origin_not_allowed")
                self.assertNotIn(b"ROSSI", body)
            else:
                self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["cache-control"], "no-store")

    def test_preflight(self):
        pna = {"Access-Control-Request-Private-Network": "true"}
        for headers, status, methods, private in [
                ({"Origin": PAGE}, 204, "GET", None),
                ({"Origin": PAGE, **pna}, 204, "GET", "true"),
                ({"Origin": "http://127.0.0.1:9", **pna}, 403, None, None)]:
            s, h, _ = self.b.request("/v1/card", "OPTIONS", headers)
            self.assertEqual((s, h.get("access-control-allow-methods"),
                              h.get("access-control-allow-private-network")),
                             (status, methods, private), headers)

    def test_keys_filtering(self):
        _, full = self.b.json("/v1/card", PAGE)
        self.assertEqual(sorted(full), ["atr", "certificate", "checks", "fields", "flagged",
                                        "holder", "layout", "reader"])
        self.assertEqual(full["fields"], DEMO)
        self.assertEqual(full["holder"]["fiscal_code"], "RSSMRA80A41H501Y")
        self.assertEqual(list(full["checks"]), CHECKS)
        cert = full["certificate"]
        self.assertEqual((cert["serial"], cert["fiscal_code"], cert["valid_from"],
                          cert["valid_until"]),
                         ("1A2B3C4D", "RSSMRA80A41H501Y", "2026-01-01T00:00:00Z",
                          "2035-12-31T23:59:59Z"))
        self.assertTrue(cert["pem"].startswith("-----BEGIN CERTIFICATE-----\n"))
        _, part = self.b.json("/v1/card", "http://localhost:8000")
        self.assertEqual(part, {"reader": "simulated", "atr": "", "layout": "classic",
                                "flagged": [],
                                "holder": {"surname": "ROSSI",
                                           "fiscal_code": "RSSMRA80A41H501Y"}})

    def test_no_value_reaches_an_origin_not_allowed_its_key(self):
        # Cards whose checks pass, fail on the code's birth data, and fail on the code itself,
        # each value distinct, so that any key's value found anywhere in an answer is a leak.
        cert = DEMO_CERT
        cards = {
            "agrees": ("DEMO0001|15032026|14032036|ROSSI|MARIA|01011980|F||RSSMRA80A41H501Y|"
                       "ITA|MILANO|VIA UNO"),
            "differs": ("DEMO0001|15032026|14032036|ROSSI|MARIA|02011980|M||RSSMRA80A41H501Y|"
                        "ITA|MILANO|VIA UNO"),
            "invalid": ("DEMO0001|15032026|14032026|ROSSI|MARIA|01011980|F||RSSMRA80A41H501Z|"
                        "ITA|MILANO|VIA UNO")}
        # The forms in which each key's value could show: as the card holds it, in ISO form,
        # the fiscal code's own birth date, a character of it a check quotes.
        values = {"issuer": ["DEMO0001"], "issue_date": ["15032026", "2026-03-15"],
                  "expiry_date": ["14032036", "2036-03-14", "14032026", "2026-03-14"],
                  "surname": ["ROSSI"], "given_name": ["MARIA"],
                  "birth_date": ["01011980", "1980-01-01", "02011980", "1980-01-02"],
                  "fiscal_code": ["RSSMRA80A41H501", "gives 1980-01-01", "is Z", "be Y"],
                  "field_10": ["ITA"], "field_11": ["MILANO"], "field_12": ["VIA UNO"]}
        certificate = {"serial": "1A2B3C4D", "valid_from": "2026-01-01T00:00:00Z",
                       "valid_until": "2035-12-31T23:59:59Z"}
        rows = [  # KEYS, and what some of its members must be exactly
            ("checks", {}),
            ("checks,fiscal_code", {"differs": {"checks/fiscal_code_valid/detail": "16 characters"},
                                    "invalid": {"checks/fiscal_code_valid/detail":
                                                "check letter is Z, should be Y"}}),
            ("checks,birth_date", {"differs": {
                "checks/birth_date_matches_fiscal_code/detail": "withheld: it shows fiscal_code"}}),
            ("checks,sex,fiscal_code", {"differs": {
                "checks/sex_matches_fiscal_code/detail": "the fiscal code gives F, the card M",
                "checks/birth_date_matches_fiscal_code/detail": "withheld: it shows birth_date"}}),
            ("checks,issue_date,expiry_date", {"invalid": {
                "checks/card_valid_now/detail":
                    "the expiry date 2026-03-14 is before the issue date 2026-03-15"}}),
            ("certificate", {"agrees": {"certificate": certificate}}),
            ("certificate,fiscal_code", {"agrees": {"certificate": {
                **certificate, "fiscal_code": "RSSMRA80A41H501Y"}}}),
            ("checks,certificate,fiscal_code", {"invalid": {
                "checks/fiscal_code_matches_certificate/detail":
                    "the card holds RSSMRA80A41H501Z, the certificate RSSMRA80A41H501Y"}}),
            ("fields,surname,field_12", {"agrees": {"fields": [
                None, None, None, "ROSSI", None, None, None, None, None, None, None,
                "VIA UNO"]}}),
            ("fields,checks,certificate,fiscal_code,surname", {}),
        ]
        origins = {"http://k%d.test" % i: keys for i, (keys, _) in enumerate(rows)}
        allow = [a for o, keys in origins.items() for a in ("--allow", o + "=" + keys)]
        for card, record in cards.items():
            b = self.bridge("--simulated=" + self.file(card + ".txt", "file 3F00/1100/1101 @%s\n"
                                                     "file 3F00/1100/1102 record:%s\n"
                                                     % (cert, record)), *allow)
            _, full = b.json("/v1/card")
            self.assertEqual(full["fields"], record.split("|"))
            for (origin, keys), (_, expected) in zip(origins.items(), rows):
                allowed = keys.split(",")
                for how, answer in [("card", b.json("/v1/card", origin)[1]),
                                    ("event", first_event(b, origin)["card"])]:
                    what = (card, keys, how)
                    texts = strings(answer)
                    for key, forms in values.items():
                        if key not in allowed:
                            for form in forms:
                                self.assertFalse([t for t in texts if form in t],
                                                 (what, key, form))
                    if "sex" not in allowed:  # a single letter: only whole, in a text
                        self.assertFalse([t for t in texts if re.search(r"\b[FM]$", t)], what)
                    for path, value in expected.get(card, {}).items():
                        member = answer
                        for name in path.split("/"):
                            member = member[name]
                        self.assertEqual(member, value, (what, path))

    def test_keys_from_a_config_file_and_a_bad_line(self):
        good = self.file("good.conf", "# pages\nallow http://a.test:1 checks,given_name\n\n"
                                      "allow https://b.test  # all\n")
        b = self.bridge("--simulated", "--config", good)
        _, a = b.json("/v1/card", "http://a.test:1")
        self.assertEqual(sorted(a), ["atr", "checks", "flagged", "holder", "layout", "reader"])
        self.assertEqual(a["holder"], {"given_name": "MARIA"})
        self.assertEqual(b.json("/v1/card", "https://b.test")[1]["fields"], DEMO)
        for text, why in [("allow http://a.test/path\n", ":1: not an origin"),
                          ("\nallow http://*.test\n", ":2: not an origin"),
                          ("allow http://a.test nosuchkey\n", ":1: not a key: nosuchkey"),
                          ("permit http://a.test\n", ":1: expected: allow ORIGIN [KEYS]")]:
            p = subprocess.run([*COMMAND, "--simulated", "--config", self.file("bad.conf", text)],
                               capture_output=True, timeout=10)
            self.assertEqual(p.returncode, 2, text)
            self.assertIn(why, p.stderr.decode(), text)
            self.assertEqual(p.stdout, b"")
        if os.environ.get("CNS_EMULATOR"):
            return  # Wine shows a host's FIFO or device otherwise
        # Files whose read would never end, and none at all: refused at once.
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        for path, why in [("/dev/zero", "is not a regular file"), (fifo, "is not a regular file"),
                          (self.folder, "is a folder"),
                          (os.path.join(self.folder, "none"), "cannot open")]:
            p = subprocess.run([*COMMAND, "--simulated", "--config", path], capture_output=True,
                               timeout=10)
            self.assertEqual(p.returncode, 2, path)
            self.assertIn(why, p.stderr.decode(), path)
            self.assertEqual(p.stdout, b"")

    def test_methods_bodies_paths_and_sizes(self):
        for method, path, headers, status, code in [
                ("POST", "/v1/card", {"Content-Length": "0"}, 405, "method_not_allowed"),
                ("DELETE", "/v1/card", {}, 405, "method_not_allowed"),
                ("GET", "/v1/card", {"Content-Length": "2"}, 400, "bad_request"),
                ("GET", "/v1/nothing", {}, 404, "not_found"),
                ("GET", "/v1/card", {"X-Big": "a" * 9000}, 431, "bad_request"),
                ("GET", "/v1/card", {"X-%d" % i: "a" * 1000 for i in range(9)}, 431,
                 "bad_request"),
                ("GET", "/v1/card?" + "a" * 9000, {}, 431, "bad_request")]:
            s, _, body = self.b.request(path, method, headers)
            self.assertEqual((s, json.loads(body)["error"] if body else None), (status, code),
                             (method, path[:20]))

    def test_headers_have_two_seconds_in_all(self):
        # Stalled, or a byte every 0.2 s (each read quick, the head never done): either way
        # the connection is closed unanswered once the head has had its 2 s, well before
        # the 10 s the client would go on.
        for gap in [None, 0.2]:
            with socket.create_connection(("127.0.0.1", self.b.port), timeout=10) as s:
                s.sendall(b"GET /v1/card HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.b.port)
                start, answer = time.monotonic(), None
                while answer is None and time.monotonic() - start < 10:
                    try:
                        if gap:
                            s.sendall(b"X")
                        if select.select([s], [], [], gap or 10)[0]:
                            answer = s.recv(100)
                    except ConnectionError:
                        answer = b""
                self.assertEqual(answer, b"", gap)
                self.assertLess(time.monotonic() - start, 10, gap)

    def test_33_connections(self):
        # 32 event streams, which last: a 33rd connection is refused "busy".
        held = []
        try:
            for _ in range(32):
                c = http.client.HTTPConnection("127.0.0.1", self.b.port, timeout=10)
                c.request("GET", "/v1/events")
                self.assertEqual(c.getresponse().status, 200)
                held.append(c)
            status, _, body = self.b.request("/v1/status")
            self.assertEqual((status, json.loads(body).get("error")), (503, "busy"), body)
            # A stream its client closes gives its place back at once, not at a keep-awake.
            held.pop().close()
            until(lambda: self.b.request("/v1/status")[0] == 200, "a place again", 5)
            self.assertEqual(self.b.stop(), 0)  # the streams end with the service
        finally:
            for c in held:
                c.close()

    @unittest.skipIf(os.environ.get("CNS_SANITIZED"),
                     "a sanitizer needs a descriptor to read memory: it fails first")
    def test_out_of_descriptors(self):
        # With no descriptor left to accept with, the bridge waits for one instead of spinning,
        # and answers the connections that waited once descriptors are free again.
        b = Bridge("--simulated", files=24)
        self.bridges.append(b)
        held = []
        try:
            for _ in range(24):
                c = http.client.HTTPConnection("127.0.0.1", b.port, timeout=10)
                c.putrequest("GET", "/v1/events", skip_accept_encoding=True)
                c.endheaders()
                held.append(c)
            until(lambda: os.path.exists("/proc/%d" % b.process.pid) and
                  len(os.listdir("/proc/%d/fd" % b.process.pid)) >= 24, "descriptors used up", 5)
            time.sleep(0.5)
            used = processor_seconds(b.process.pid)
            time.sleep(2)
            self.assertLess(processor_seconds(b.process.pid) - used, 0.5)
            for c in held[:12]:
                c.close()
            self.assertEqual(held[-1].getresponse().status, 200)
        finally:
            for c in held:
                c.close()
        self.assertEqual(b.request("/v1/status")[0], 200)

    def test_100_concurrent_card_requests(self):
        results = []

        def client():
            for _ in range(10):
                results.append(self.b.json("/v1/card", PAGE))

        threads = [threading.Thread(target=client) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(len(results), 100)
        for status, card in results:
            self.assertEqual((status, card["fields"]), (200, DEMO))

    def test_events_and_a_client_that_never_reads(self):
        stuck = socket.create_connection(("127.0.0.1", self.b.port), timeout=10)
        stuck.sendall(b"GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.b.port)
        c = http.client.HTTPConnection("127.0.0.1", self.b.port, timeout=10)
        c.request("GET", "/v1/events", headers={"Origin": "http://localhost:8000"})
        r = c.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type")), (200, "text/event-stream"))
        self.assertEqual(r.getheader("Access-Control-Allow-Origin"), "http://localhost:8000")
        self.assertEqual(r.readline(), b"event: inserted\n")
        data = json.loads(r.readline().decode().removeprefix("data: "))
        self.assertEqual(data["card"]["holder"], {"surname": "ROSSI",
                                                  "fiscal_code": "RSSMRA80A41H501Y"})
        self.assertEqual((data["reader"], data["atr"]), ("simulated", ""))
        self.assertEqual(self.b.json("/v1/card")[0], 200)  # the stuck stream holds nothing back
        # SIGTERM ends the streams and the service: exit 0.
        self.assertEqual(self.b.stop(), 0)
        self.assertEqual(r.read(), b"\n")
        c.close()
        stuck.close()

    def test_log_lines_carry_no_card_value(self):
        self.b.json("/v1/card", PAGE)
        self.b.request("/v1/card", host="evil:1")
        self.assertEqual(self.b.stop(), 0)
        lines = self.b.log.decode().splitlines()
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ %s GET /v1/card 200$"
                         % PAGE)
        self.assertRegex(lines[1], r" - GET /v1/card 421$")
        self.assertNotIn("ROSSI", self.b.log.decode())

    def test_layout_in_the_card_and_its_event(self):
        for args, layout in [((), "classic"),
                             (("=" + APPLICATION_CARD,),
                              "application")]:
            b = self.bridge("--simulated" + "".join(args), "--allow", PAGE + "=surname")
            self.assertEqual((b.json("/v1/card", PAGE)[1]["layout"],
                              first_event(b, PAGE)["card"]["layout"]), (layout, layout))

    def test_card_refused_and_malformed(self):
        for text, status, expected in [
                ("pin 1 1234\n", 502, {"error": "card_refused", "status_word": "6A82"}),
                ("file 3F00/1100/1102 text:ZZABC\n", 422, {"error": "malformed"})]:
            b = self.bridge("--simulated=" + self.file("card.txt", text))
            s, answer = b.json("/v1/card")
            self.assertEqual(s, status, text)
            self.assertTrue(answer.pop("message"))
            self.assertEqual(answer, expected)


def strings(value):
    """Every text in a JSON value, keys and members alike."""
    if isinstance(value, dict):
        return [t for k, v in value.items() for t in [k, *strings(v)]]
    if isinstance(value, list):
        return [t for v in value for t in strings(v)]
    return [value] if isinstance(value, str) else []


def first_event(bridge, origin):
    """The data of the first event the stream sends that origin."""
    c = http.client.HTTPConnection("127.0.0.1", bridge.port, timeout=10)
    try:
        c.request("GET", "/v1/events", headers={"Origin": origin})
        r = c.getresponse()
        r.readline()
        return json.loads(r.readline().decode().removeprefix("data: "))
    finally:
        c.close()


class Events:
    """An event stream read line by line on a thread: next() gives (event, data)."""

    def __init__(self, bridge):
        self.events = queue.Queue()
        self.c = http.client.HTTPConnection("127.0.0.1", bridge.port, timeout=60)
        self.c.request("GET", "/v1/events")
        self.r = self.c.getresponse()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        kind = None
        try:
            for line in self.r:
                line = line.decode().rstrip("\n")
                if line.startswith("event: "):
                    kind = line[7:]
                elif line.startswith("data: "):
                    self.events.put((kind, json.loads(line[6:])))
        except (OSError, ValueError):
            pass
        self.events.put(None)

    def next(self, timeout=15):
        return self.events.get(timeout=timeout)


class OverPcsc(Rig):
    def setUp(self):
        super().setUp()
        self.cards = []

    def tearDown(self):
        super().tearDown()
        for card in reversed(self.cards):
            card.stop()

    def card(self, slot, *extra):
        card = CardInSlot(slot, *extra)
        self.cards.append(card)
        return card

    def remove(self, card):
        card.stop()
        self.cards.remove(card)

    def test_status_errors_and_events(self):
        b = self.bridge("--allow", PAGE)
        self.assertEqual(b.json("/v1/status")[1]["readers"],
                         [{"name": READER[0], "card": False}, {"name": READER[1], "card": False}])
        self.assertEqual(b.json("/v1/card")[1]["error"], "no_card")
        self.assertEqual(b.json("/v1/card?reader=Nothing")[1]["error"], "no_reader")
        # The name decoded ("+" and %XX): the empty second reader, not an unknown one.
        self.assertEqual(b.json("/v1/card?x=1&reader=Virtual+PCD%2000%2001")[1]["error"],
                         "no_card")
        events = Events(b)
        card = self.card(0)
        kind, data = events.next()
        self.assertEqual((kind, data["reader"], data["atr"], data["card"]["fields"],
                          data["card"]["layout"]), ("inserted", READER[0], ATR, DEMO, "classic"))
        s, answer = b.json("/v1/card", PAGE)
        self.assertEqual((s, answer["reader"], answer["atr"], answer["fields"]),
                         (200, READER[0], ATR, DEMO))
        # Reads at once of one card: each its own session, one after another in transactions.
        results = []
        threads = [threading.Thread(target=lambda: results.extend(
            b.json("/v1/card") for _ in range(4))) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual([(s, a.get("fields")) for s, a in results], [(200, DEMO)] * 32)
        with ExclusiveHold(READER[0]):
            s, answer = b.json("/v1/card")
            self.assertEqual((s, answer["error"]), (409, "card_busy"))
        self.remove(card)
        self.assertEqual(events.next(), ("removed", {"reader": READER[0]}))
        self.card(0)
        self.assertEqual(events.next()[0], "inserted")
        # pcscd gone: no_service, and the stream says so.
        os.kill(int(os.environ["CNS_PCSCD_PID"]), signal.SIGKILL)
        self.assertEqual(events.next(), ("removed", {"reader": READER[0]}))
        kind, data = events.next()
        self.assertEqual((kind, data["error"]), ("error", "no_service"))
        until(lambda: b.json("/v1/card")[1].get("error") == "no_service", "no_service")
        self.assertEqual(b.json("/v1/status")[0], 503)
        pcscd = subprocess.Popen(["pcscd", "-f", "-c", os.environ["CNS_PCSC_READERS"]],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            until(lambda: b.json("/v1/status")[0] == 200, "pcscd back", 15)
            self.card(0)
            kind, data = events.next(20)
            self.assertEqual((kind, data["card"]["fields"]), ("inserted", DEMO))
            self.assertEqual(b.json("/v1/card")[1]["fields"], DEMO)
        finally:
            self.assertEqual(b.stop(), 0)
            events.c.close()
            for card in reversed(self.cards):
                card.stop()
            self.cards = []
            stop(pcscd)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
