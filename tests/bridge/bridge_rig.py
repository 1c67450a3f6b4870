"""What the bridge's tests share: bounded waits and processes stopped by their PID."""
import subprocess
import time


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
