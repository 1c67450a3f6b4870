"""Shared by the in-process and the PC/SC tests: the package under test and card files."""
import os
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# The package as the build laid it out, with its constants written from the C header; without
# CNS_PYTHON_PACKAGE, the installed one (the tests' folder holds none).
PACKAGE = os.environ.get("CNS_PYTHON_PACKAGE")
if PACKAGE:
    sys.path.insert(0, PACKAGE)

DEMO_CERT = os.path.join(HERE, "..", "..", "..", "simcard", "data", "demo-cert.der")
# The demo card's holder on a card of the newer batches (files under the application).
APPLICATION_CARD = os.path.join(os.path.dirname(DEMO_CERT), "application-layout.txt")
# The demo card's personal-data record, field by field.
DEMO_FIELDS = ["DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "01011980", "F", "",
               "RSSMRA80A41H501Y", "ITA", "ROMA", "VIA DELLE PROVE 1 00100 ROMA"]


@pytest.fixture
def describe(tmp_path):
    """Writes a card description (and the files it names) into the test's own folder;
    returns its path."""

    def write(text, **files):
        for name, data in files.items():
            (tmp_path / name).write_bytes(data)
        path = tmp_path / "card.txt"
        path.write_text(text)
        return str(path)

    return write


def run_in_threads(work, count):
    """Runs work() in count threads at once; raises the first error any of them met (an
    assert inside a thread would otherwise be lost). Every join is bounded."""
    errors = []

    def guarded():
        try:
            work()
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=guarded) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
