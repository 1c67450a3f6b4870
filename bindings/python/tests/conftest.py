"""Shared by the in-process and the PC/SC tests: the package under test, the tests' harness
(tests/support/cardharness.py: the demo card's data, the card slot) and card files."""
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))  # cardharness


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
