"""What the window tests (tests/gui/desktop_test.py for the Qt program, tests/windows_interop/
wine_window_test.py for pelorin.exe under wine) share: recorded checks, waiting for events,
children in their own process groups, a private X server, and the logo pictures' reference
colours (scripts/draw-images.py draws them)."""
import os
import signal
import subprocess
import time

# A point inside the bird's body and one of the background, and each picture's colours there.
BODY_POINT, BACKGROUND_POINT = (91, 134), (150, 280)
PICTURES = {
    "Image1": {"body": (150, 212, 96), "background": (255, 255, 255)},
    "Image2": {"body": (128, 128, 0), "background": (255, 255, 255)},
    "Image3": {"body": (40, 150, 70), "background": (214, 224, 232)},
}
COLOUR_TOLERANCE = 24

failures = []  # what failed, in order; a test script exits non-zero when any did
children = []  # processes to stop at the end, in the order started


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_for(predicate, what, timeout=60.0):
    """Waits for an event by looking again whenever it might have happened: the predicate's
    first true value, or None (a recorded failure) when the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    check(False, "timed out after %d s waiting for %s" % (timeout, what))
    return None


def run(argv, env=None, timeout=60):
    return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=timeout).stdout


def stop(process):
    """Ends a child started here (its own process group) and waits for it."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(10)
    except ProcessLookupError:
        process.wait()
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def stop_children():
    for child in reversed(children):
        stop(child)


def start_xvfb():
    """A private X server (a child to stop): its display name, ":N"."""
    read, write = os.pipe()
    # -noreset: by default the server resets when its last client leaves, and a client that
    # connects during the reset (trayer right after a short-lived X tool) is refused.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"],
                            pass_fds=(write,), start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    children.append(xvfb)
    os.close(write)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        display += chunk
    os.close(read)
    return ":" + display.decode().strip()


def picture_colours(image, expected):
    """For each reference point of picture `expected`: (part, colour seen, colour wanted, close enough)."""
    for part, point in (("body", BODY_POINT), ("background", BACKGROUND_POINT)):
        got, want = image.getpixel(point), PICTURES[expected][part]
        yield part, got, want, all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(got, want))
