"""What the bridge's tests share: bounded waits and processes stopped by their PID."""
import os
import subprocess
import time


def source_file(path):
    """A file of the source tree by its path from the top, found from this folder up."""
    folder = os.path.dirname(os.path.abspath(__file__))
    while not os.path.exists(os.path.join(folder, path)):
        if os.path.dirname(folder) == folder:
            raise FileNotFoundError(path)
        folder = os.path.dirname(folder)
    return os.path.join(folder, path)


def until(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def stop(p):
    """SIGTERM, then SIGKILL after 10 s; the exit code."""
    if p.poll() is None:
        p.terminate()
    try:
        return p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait(10)
