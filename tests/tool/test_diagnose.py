#!/usr/bin/env python3
"""cnstool diagnose: what it reports of a card's batch, exactly, and that it holds nothing of
the holder, on a card whose values are distinctive and on one whose fields are common words
that the report holds for other reasons (the issuer's name).

usage: test_diagnose.py CNSTOOL CNS_CARD_LAUNCHER DEMO_CERT_DER [--pcsc]
(the arguments of test_cnstool.py, whose helpers it uses)
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cnstool as tool  # noqa: E402  (reads the same arguments)

DATA = os.path.join(tool.HERE, "data")
NOTICE = ("This diagnosis holds no personal data (no field's value, no subject, no serial "
          "number, no fiscal code): attach it to a bug report as it is.")
SIMULATED_ATR = """\
ATR:            3B 87 01 43 4E 53 2D 53 49 4D A2
  Protocols:    T=1
  Historical:   43 4E 53 2D 53 49 4D ("CNS-SIM")
  Check byte:   right
  Contactless:  no
"""
CONTACTLESS_ATR = """\
ATR:            3B 80 80 01 01
  Protocols:    T=0, T=1
  Historical:   none
  Check byte:   right
  Contactless:  yes (the form a PC/SC reader gives such a card)
"""
CLASSIC_CERTIFICATE = "  classic certificate: 00 A4 08 00 06 3F 00 11 00 11 01 -> "
CLASSIC_PERSONAL = "  classic personal data: 00 A4 08 00 06 3F 00 11 00 11 02 -> "
ENTER = "  application enter: 00 A4 04 00 0C A0 00 00 05 30 00 0B 10 40 01 02 1A -> "
FCI = ", data 6F 12 83 02 3F 00 84 0C A0 00 00 05 30 00 0B 10 40 01 02 1A"
APPLICATION_PROBES = """\
Layout probes:
  classic certificate: 00 A4 08 00 06 3F 00 11 00 11 01 -> 6A82
  application enter: 00 A4 04 00 0C A0 00 00 05 30 00 0B 10 40 01 02 1A -> 9000, data 6F 12 \
83 02 3F 00 84 0C A0 00 00 05 30 00 0B 10 40 01 02 1A
  application certificate: 00 A4 09 00 04 DA 01 C0 01 -> 9000
Layout:         application
"""
DEMO_CERTIFICATE = """\
Certificate:    949 bytes
  Issuer:       serialNumber=(the subject's),CN=(the subject's),OU=Test Only,O=Demo Card Issuer,C=IT
  Valid from:   2026-01-01T00:00:00Z
  Valid until:  2035-12-31T23:59:59Z
  Key:          RSA 2048 bits
  SHA-256:      B7:5E:54:08:F2:44:C3:4E:C9:00:A8:78:24:87:BF:18:E5:8E:3E:B8:32:59:BB:E7:D1:79:BF:52:34:7A:D4:CD
"""
APPLICATION_PERSONAL = """\
Personal data:  400 bytes
  Record:       124 bytes, 12 fields, then 276 bytes of zeros
  Field lengths: 8 8 8 5 5 8 1 0 16 3 4 28
"""
APPLICATION_FILES = ("application A000000530000B104001021A\n"
                     "file DA01/C001 @" + tool.DEMO_CERT + "\n"
                     "file 1100/1102 size=400 record:" + "|".join(tool.DEMO_FIELDS) + "\n")
# The demo fields' lengths, other values: no field value of the demo card's among them.
OTHER_FIELDS = ["ZZZZ9999", "02022027", "30112036", "BIANC", "LUCIA", "02021970", "M", "",
                "BNCLCU70B42F205K", "FRA", "PISA", "CORSO DEI TEST 22 56100 PISA"]
# A holder whose every value is distinctive, on a self-signed certificate of the same.
DISTINCTIVE_FIELDS = ["QZW7Q001", "17032026", "19112035", "XQVZ", "JKWYB", "23051955", "Q",
                      "", "XQVJKW55E12L219M", "WQZ", "ZYMQUO", "VICOLO QUOKKA 97 01234 ZYMQUO"]
DISTINCTIVE_CERTIFICATE = {
    "subject": ["XQVZ JKWYB", "IT:XQVJKW55E12L219M", "XQVJKW55E12L219M"],
    "serial": ["7D3E9F1C2B", "7D:3E:9F:1C:2B", "7D 3E 9F 1C 2B", str(0x7D3E9F1C2B)],
}


def card(folder, name, certificate, fields, extra=""):
    return tool.write(folder, name, extra + "file 3F00/1100/1101 @" + certificate + "\n"
                      "file 3F00/1100/1102 record:" + "|".join(fields) + "\n")


def hex_forms(value):
    """A value as the report could hold it: itself, and its bytes in hex, spaced or not."""
    raw = value.encode()
    return [value, raw.hex().upper(), raw.hex(), " ".join("%02X" % b for b in raw)]


class InProcess(unittest.TestCase):
    def diagnose(self, *card, json_too=True):
        """The text diagnosis (checked to start with the notice) and the JSON one."""
        rc, out, err = tool.run(*card, "diagnose")
        self.assertEqual((rc, err), (0, ""))
        text = out.decode()
        self.assertEqual(text.splitlines()[0], NOTICE)
        if not json_too:
            return text, None
        rc, out, err = tool.run(*card, "diagnose", "--json")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith(b'{"notice": "' + NOTICE.encode() + b'", '))
        json.loads(out)
        return text, out.decode()

    def test_each_layouts_probes_exactly(self):
        self.assertEqual(self.diagnose("--simulated=" + tool.APPLICATION_CARD, json_too=False)[0],
                         NOTICE + "\nReader:         none (a simulated card)\n" + SIMULATED_ATR +
                         APPLICATION_PROBES + DEMO_CERTIFICATE + APPLICATION_PERSONAL)
        text, _ = self.diagnose("--simulated", json_too=False)
        self.assertIn("Layout probes:\n" + CLASSIC_CERTIFICATE + "9000\nLayout:         classic\n"
                      "Certificate:    949 bytes\n", text)
        self.assertTrue(text.endswith("Personal data:  124 bytes\n  Record:       124 bytes, "
                                      "12 fields\n  Field lengths: 8 8 8 5 5 8 1 0 16 3 4 28\n"))
        with tempfile.TemporaryDirectory() as d:
            # 6A82 to everything: one probe per row for each file, and still a report (exit 0).
            empty = tool.write(d, "empty.txt", "protocol T=1\n")
            text, out = self.diagnose("--simulated=" + empty)
            self.assertTrue(text.endswith(
                "Layout probes:\n" + CLASSIC_CERTIFICATE + "6A82\n" + ENTER + "6A82\n" +
                CLASSIC_PERSONAL + "6A82\n" + ENTER + "6A82\n"
                "Layout:         none found\n"
                "Certificate:    refused: 6A82: file or application not found (0 bytes read)\n"
                "Personal data:  refused: 6A82: file or application not found (0 bytes read)\n"),
                text)
            report = json.loads(out)
            self.assertEqual([(p["layout"], p["step"], p["status_word"]) for p in report["probes"]],
                             [("classic", "certificate", "6A82"), ("application", "enter", "6A82"),
                              ("classic", "personal data", "6A82"),
                              ("application", "enter", "6A82")])
            self.assertEqual((report["layout"], report["certificate"], report["personal_data"]),
                             (None, {"status_word": "6A82", "size": 0},
                              {"status_word": "6A82", "size": 0}))
            # A record of one field, and one of none.
            for record, shape in [("text:00000A02AB", "10 bytes, 1 field\n  Field lengths: 2\n"),
                                  ("text:000006", "6 bytes, 0 fields\n  Field lengths: none\n")]:
                small = tool.write(d, "small.txt", "file 3F00/1100/1102 " + record + "\n")
                self.assertTrue(self.diagnose("--simulated=" + small)[0].endswith(
                    "  Record:       " + shape))
            # A contactless card's bare ATR, its files under the application.
            bare = tool.write(d, "bare.txt", "atr 3B 80 80 01 01\n" + APPLICATION_FILES)
            text, out = self.diagnose("--simulated=" + bare)
            self.assertEqual(text, NOTICE + "\nReader:         none (a simulated card)\n" +
                             CONTACTLESS_ATR + APPLICATION_PROBES + DEMO_CERTIFICATE +
                             APPLICATION_PERSONAL)
            self.assertEqual(json.loads(out)["atr"],
                             {"hex": "3B80800101", "well_formed": True, "protocols": ["T=0", "T=1"],
                              "historical": "", "check_byte": "right", "contactless": True})

    def test_it_only_selects_and_reads(self):
        rc, _, err = tool.run("--simulated=" + tool.APPLICATION_CARD, "--trace", "diagnose")
        self.assertEqual(rc, 0, err)
        sent = [line[2:] for line in err.splitlines() if line.startswith("> ")]
        self.assertEqual({command[3:5] for command in sent}, {"A4", "B0"}, sent)

    def test_no_personal_data_on_a_card_of_distinctive_values(self):
        with tempfile.TemporaryDirectory() as d:
            path = card(d, "distinctive.txt", os.path.join(DATA, "distinctive.der"),
                        DISTINCTIVE_FIELDS)
            text, out = self.diagnose("--simulated=" + path)
            # The one-letter field and the empty one cannot be looked for: the common-words
            # test below proves them absent.
            secrets = [form for field in DISTINCTIVE_FIELDS if len(field) > 1
                       for form in hex_forms(field)]
            secrets += DISTINCTIVE_CERTIFICATE["subject"] + DISTINCTIVE_CERTIFICATE["serial"]
            for report in (text, out):
                for secret in secrets:
                    self.assertNotIn(secret.upper(), report.upper())
            # Its issuer is its subject (self-signed): the holder's attributes left out.
            self.assertIn("  Issuer:       serialNumber=(the subject's),CN=(the subject's),"
                          "O=Qzwvx Issuer,C=IT\n", text)
            self.assertIn("  Field lengths: 8 8 8 4 5 8 1 0 16 3 6 29\n", text)

    def test_no_personal_data_on_a_card_of_common_words(self):
        # The demo holder's values are words the report holds anyway (ROMA, ITA, F in the
        # issuer's name, digits in sizes), so looking for them proves nothing: instead, cards
        # that differ only in those values must give the same report, and certificates that
        # differ only in subject and serial number reports that differ only in fingerprint.
        with tempfile.TemporaryDirectory() as d:
            common_a = os.path.join(DATA, "common-a.der")
            demo = card(d, "demo.txt", common_a, tool.DEMO_FIELDS)
            other = card(d, "other.txt", common_a, OTHER_FIELDS)
            other_certificate = card(d, "other-certificate.txt",
                                     os.path.join(DATA, "common-b.der"), tool.DEMO_FIELDS)
            demo_text, demo_json = self.diagnose("--simulated=" + demo)
            for word in ("ROMA", "ITA", "F"):
                self.assertIn(word, demo_text)  # a naive "no value in it" check fails here
            self.assertIn("  Issuer:       CN=ROMA ITA F,O=ROMA,C=IT\n", demo_text)
            self.assertEqual(self.diagnose("--simulated=" + other), (demo_text, demo_json))
            text, out = self.diagnose("--simulated=" + other_certificate)
            differ = [(a, b) for a, b in zip(demo_text.splitlines(), text.splitlines()) if a != b]
            self.assertEqual(len(text.splitlines()), len(demo_text.splitlines()))
            self.assertEqual([a[:16] for a, _ in differ], ["  SHA-256:      "])
            demo_report, report = json.loads(demo_json), json.loads(out)
            self.assertNotEqual(demo_report["certificate"].pop("sha256"),
                                report["certificate"].pop("sha256"))
            self.assertEqual(demo_report, report)

    def test_output_file_help_and_exit_codes(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "diagnosis.txt")
            rc, out, err = tool.run("--simulated", "diagnose", "-o", target)
            self.assertEqual((rc, out, err), (0, b"", ""))
            with open(target) as f:
                self.assertEqual(f.read(), self.diagnose("--simulated", json_too=False)[0])
            tool.write(d, "kept.txt", "as it was\n")
            cases = [
                # A card description that does not load: a usage error, nothing written.
                (["--simulated=" + os.path.join(d, "missing.txt"), "diagnose", "-o",
                  os.path.join(d, "kept.txt")], 2),
                (["--simulated", "diagnose", "-o", os.path.join(d, "no", "such.txt")], 5),
                (["--simulated", "diagnose", "--raw"], 2),
                (["--simulated", "diagnose", "--json", "-o", "/dev/full"], 5),
            ]
            for args, code in cases:
                rc, out, err = tool.run(*args)
                self.assertEqual((rc, out), (code, b""), (args, err))
            with open(os.path.join(d, "kept.txt")) as f:
                self.assertEqual(f.read(), "as it was\n")
            self.assertEqual(sorted(os.listdir(d)), ["diagnosis.txt", "kept.txt"])
        rc, _, err = tool.run("--simulated", "diagnose", preexec_fn=tool.close_stdout)
        self.assertEqual(rc, 5, err)
        rc, out, _ = tool.run("diagnose", "--help")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b"usage: cnstool [CARD] diagnose [--json] [-o FILE]\n"))
        self.assertIn(b"It holds no personal data", out)
        self.assertIn(b"--trace shows every file's bytes", out)  # the report's, not the trace's
        rc, out, _ = tool.run("--help")
        self.assertIn(b"\n  diagnose [--json] [-o FILE]   what the card shows of its batch", out)


class OverPcsc(unittest.TestCase):
    def test_a_contactless_application_card_in_a_reader(self):
        with tempfile.TemporaryDirectory() as d:
            bare = tool.write(d, "bare.txt", "atr 3B 80 80 01 01\n" + APPLICATION_FILES)
            with tool.CardInSlot(0, "--card", bare):
                rc, out, err = tool.run("--reader", "00 00", "diagnose")
                self.assertEqual(rc, 0, err)
                self.assertEqual(out.decode(), NOTICE + "\nReader:         Virtual PCD 00 00\n" +
                                 CONTACTLESS_ATR + APPLICATION_PROBES + DEMO_CERTIFICATE +
                                 APPLICATION_PERSONAL)
            # Pulled during the reads: a connection error, and no file.
            target = os.path.join(d, "diagnosis.txt")
            with tool.CardInSlot(0, "--card", bare, "--remove-after", "5"):
                rc, out, err = tool.run("--reader", "00 00", "diagnose", "-o", target)
            self.assertEqual((rc, out), (3, b""), err)
            self.assertIn("cnstool: cannot diagnose the card: ", err)
            self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    suite = unittest.TestLoader().loadTestsFromTestCase(OverPcsc if tool.PCSC else InProcess)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
