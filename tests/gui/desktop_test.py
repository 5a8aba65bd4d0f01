#!/usr/bin/python3
"""Pelorin as a person uses it, on a real X server (Xvfb) with a real tray host (trayer),
a private D-Bus session and settings store, the demo gateway (sshd, tinyproxy, the start
page that only the gateway's proxy can reach) and Chromium started with no proxy flags.

usage: desktop_test.py SCENARIO   (gnome, kde, connecting, notray, single)
Run by run-desktop-test.sh, which provides the private session and the gateway and sets:
  PELORIN_TEST_APP, PELORIN_ARTIFACTS, PELORIN_TEST_SERVER_PORT, PELORIN_TEST_FORWARDED_PORT,
  PELORIN_TEST_DEST_PORT, PELORIN_SILENT_PORT (a listener that never answers).
Screenshots go to $PELORIN_ARTIFACTS/SCENARIO-*.png."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import check, children, failures, picture_colours, run, start_xvfb, stop, stop_children, wait_for  # noqa: E402

ARTIFACTS = os.environ["PELORIN_ARTIFACTS"]
APP = os.environ["PELORIN_TEST_APP"]
START_HOST = "www.pelorin.test"
START_URL = "http://%s/p120/" % START_HOST
MARKER = "Pelorin 1.20: you are connected"
WINDOW_TITLE = "^Pelorin 1.20 $"

def spawn(argv, log, env=None):
    process = subprocess.Popen(argv, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env,
                               start_new_session=True)
    children.append(process)
    return process


class Desktop:
    def __init__(self, scenario, desktop="GNOME", tray=True):
        self.scenario = scenario
        for old in os.listdir(ARTIFACTS):
            if old.startswith(scenario + "-"):
                os.remove(os.path.join(ARTIFACTS, old))
        self.dir = tempfile.mkdtemp(prefix="pelorin-desktop-")
        os.environ["DISPLAY"] = start_xvfb()
        os.environ["XDG_CURRENT_DESKTOP"] = desktop
        if desktop == "KDE":
            os.environ["KDE_SESSION_VERSION"] = "5"
            os.environ["DESKTOP_SESSION"] = "plasma"
        self.tray = self.start_tray() if tray else None
        self.shots = 0

    def start_tray(self):
        tray = spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                      "--heighttype", "pixel", "--height", "32", "--transparent", "false",
                      "--tint", "0xcccccc", "--SetDockType", "true"], os.path.join(self.dir, "trayer.log"))
        wait_for(lambda: "panel" in run(["xwininfo", "-root", "-tree"]), "the tray host's panel")
        return tray

    def start_app(self, tag="app"):
        env = dict(os.environ)
        env["PELORIN_TEST_STATE"] = os.path.join(self.dir, tag + ".state")
        env["PELORIN_TEST_BROWSER_LOG"] = os.path.join(self.dir, tag + ".browser")
        if "ASAN_OPTIONS" in env:
            # libxkbcommon (loaded by Qt's X11 plugin) passes strndup a buffer that is not
            # NUL-terminated together with its length; the strict string check calls that an
            # overflow. Every other check stays on.
            env["ASAN_OPTIONS"] = ":".join(o for o in env["ASAN_OPTIONS"].split(":")
                                           if not o.startswith("strict_string_checks"))
        return App(spawn([APP], os.path.join(self.dir, tag + ".log"), env), env, self)

    def screenshot(self, name, window=None):
        self.shots += 1
        path = os.path.join(ARTIFACTS, "%s-%02d-%s.png" % (self.scenario, self.shots, name))
        subprocess.run(["import", "-window", window or "root", path], check=True)
        return path

    def tray_icon_docked(self):
        """Whether the tray host's panel holds Pelorin's icon window."""
        tree = run(["xwininfo", "-root", "-tree"])
        inside = False
        for line in tree.splitlines():
            if '"panel": ("panel" "trayer")' in line:
                inside = True
                indent = len(line) - len(line.lstrip())
                continue
            if inside:
                if line.strip() and len(line) - len(line.lstrip()) <= indent:
                    inside = False
                elif '"Pelorin 1.20"' in line or "pelorin" in line:
                    return True
        return False

    def tray_icon_centre(self):
        tree = run(["xwininfo", "-root", "-tree"])
        for line in tree.splitlines():
            if '"Pelorin 1.20": ("pelorin' in line and "x" in line:
                # e.g. 22x30+0+0  +1001+1
                fields = line.split()
                size = [f for f in fields if "x" in f and "+" in f][0]
                w, h = size.split("+")[0].split("x")
                absolute = fields[-1].split("+")[1:]
                x, y = int(absolute[0]), int(absolute[1])
                if int(w) < 100 and x > 0:
                    return x + int(w) // 2, y + int(h) // 2
        return None


def viewable_windows(app_class):
    """The top-level windows of a program that are on screen: (id, name, width, height)."""
    windows = []
    for line in run(["xwininfo", "-root", "-children"]).splitlines():
        line = line.strip()
        if not line.startswith("0x") or ('"%s"' % app_class) not in line:
            continue
        window = line.split()[0]
        info = run(["xwininfo", "-id", window])
        if "IsViewable" not in info:
            continue
        field = lambda key: int(info.split(key)[1].split()[0])
        name = line.split('"')[1] if '"' in line else ""
        windows.append((window, name, field("Width:"), field("Height:")))
    return windows


class App:
    def __init__(self, process, env, desktop):
        self.process, self.env, self.desktop = process, env, desktop

    def state(self):
        try:
            with open(self.env["PELORIN_TEST_STATE"]) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return None
        state = {"log": [], "menu": {}}
        for line in lines:
            key, _, value = line.partition(" ")
            if key == "log":
                state["log"].append(value)
            elif key == "menu":
                name, _, enabled = value.rpartition(" ")
                state["menu"][name] = enabled == "1"
            else:
                state[key] = value
        return state

    def wait_state(self, predicate, what, timeout=30.0):
        return wait_for(lambda: (lambda s: s if s and predicate(s) else None)(self.state()), what, timeout)

    def window(self):
        return wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE]).split()[:1],
                        "the main window")[0]

    def click(self, x, y, button=1):
        subprocess.run(["xdotool", "mousemove", "--window", self.window(), str(x), str(y),
                        "click", str(button)], check=True)

    def click_start(self):
        self.click(236, 28)

    def browser_launches(self):
        try:
            with open(self.env["PELORIN_TEST_BROWSER_LOG"]) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def check_picture(self, expected, name):
        """Screenshot of the window: not blank, and the expected picture on top."""
        path = self.desktop.screenshot(name, self.window())
        image = Image.open(path).convert("RGB")
        colours = image.getcolors(maxcolors=1 << 20)
        check(colours is not None and len(colours) > 50, "%s: the window is not blank" % name)
        for part, got, want, close in picture_colours(image, expected):
            check(close, "%s: %s shows %s's %s colour (got %s, want %s)" % (name, path, expected, part, got, want))
        return path


def chromium_loads_start_page(tag):
    """Chromium from Debian, no proxy flags: only the system setting can route it."""
    profile = tempfile.mkdtemp(prefix="pelorin-chromium-")
    shot = os.path.join(ARTIFACTS, "chromium-%s.png" % tag)
    argv = ["chromium", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
            "--headless=new"]
    dom = subprocess.run(argv + ["--dump-dom", START_URL], capture_output=True, text=True, timeout=120).stdout
    loaded = MARKER in dom
    if loaded:
        subprocess.run(argv + ["--window-size=800,300", "--screenshot=" + shot, START_URL],
                       capture_output=True, timeout=120)
    subprocess.run(["rm", "-rf", profile])
    return loaded


def gsettings(key, schema="org.gnome.system.proxy"):
    return run(["gsettings", "get", schema, key]).strip()


def kioslaverc():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "kioslaverc")
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def exit_app(app):
    app.click(236, 124)  # Exit
    try:
        app.process.wait(30)
    except subprocess.TimeoutExpired:
        pass
    check(app.process.poll() == 0, "Exit ends the program")


def scenario_connect(desktop_name):
    scenario = desktop_name.lower()
    desktop = Desktop(scenario, desktop_name)
    forwarded = os.environ["PELORIN_TEST_FORWARDED_PORT"]
    app = desktop.start_app()
    idle = app.wait_state(lambda s: s.get("top") == "Image1", "the idle window")
    check(idle["caption"] == "Start", "idle: button says Start")
    check(idle["menu"] == {"&Show Window": True, "Hi&de Window": True, "&Help": False, "&Start": True,
                           "S&top": False, "E&xit": True}, "idle: tray menu enabling %s" % idle["menu"])
    app.check_picture("Image1", "idle")
    check(not chromium_loads_start_page(scenario + "-before"), "before Start the page does not load")

    app.click_start()
    connected = app.wait_state(lambda s: s.get("caption") == "Stop", "the connected window")
    check(connected["top"] == "Image3", "connected: Image3 on top")
    check(connected["menu"]["&Start"] is False and connected["menu"]["S&top"] is True,
          "connected: tray Start disabled, Stop enabled")
    check(connected["log"][:3] == ["Server key received", "Authentication succeeded", "SSH connection established"],
          "connected: log %s" % connected["log"])
    connected_shot = app.check_picture("Image3", "connected")
    check(any("iexplore.exe  %s/p120/" % START_HOST in line for line in app.browser_launches()),
          "the start page was opened: %s" % app.browser_launches())
    if desktop_name == "KDE":
        rc = kioslaverc()
        check("ProxyType=1" in rc and "httpProxy=http://127.0.0.1 %s" % forwarded in rc, "kioslaverc on: %r" % rc)
    check(gsettings("mode") == "'manual'", "GSettings mode manual")
    check(gsettings("port", "org.gnome.system.proxy.http") == forwarded, "GSettings http port")

    check(chromium_loads_start_page(scenario + "-connected"), "Chromium loads the start page through the tunnel")
    shown = app.wait_state(lambda s: int(s["peakrows"]) >= 1 and "New secure channel opened" in s["log"],
                           "a connection row")
    check(shown is not None, "the connection table showed a row")

    # A request held open (its header not yet ended) keeps one connection live.
    held = socket.create_connection(("127.0.0.1", int(forwarded)))
    held.sendall(b"GET %s HTTP/1.1\r\nHost: %s\r\n" % (START_URL.encode(), START_HOST.encode()))
    app.wait_state(lambda s: s.get("rows") == "1", "the held connection's row")

    # The log and table: revealed by widening the window.
    subprocess.run(["xdotool", "windowsize", app.window(), "961", "295"], check=True)
    app.wait_state(lambda s: s.get("width") == "961", "the widened window")
    path = desktop.screenshot("details", app.window())
    docs = os.environ.get("PELORIN_DOCS_DIR")
    if docs and scenario == "gnome":  # the README's pictures (scripts/make-screenshots.sh)
        subprocess.run(["cp", connected_shot, os.path.join(docs, "connected.png")], check=True)
        subprocess.run(["cp", path, os.path.join(docs, "connected-details.png")], check=True)
    panel = Image.open(path).convert("RGB").crop((361, 0, 961, 295))
    colours = panel.getcolors(maxcolors=1 << 20)
    check(colours is not None and len(colours) > 10, "revealed panel is drawn (%s)" % path)

    if desktop.tray:
        check(desktop.tray_icon_docked(), "the tray icon sits in the tray host")

    app.click_start()  # Stop, with the held connection still live
    idle = app.wait_state(lambda s: s.get("caption") == "Start" and "SSH connection closed" in s["log"],
                          "the window back to idle")
    # The held connection is ended from the tunnel's side; the client closes in turn.
    held.settimeout(30)
    check(held.recv(4096) == b"", "Stop ends the held connection")
    held.close()
    check(app.wait_state(lambda s: s.get("rows") == "0", "the held row to go") is not None,
          "after Stop no connection row is left")
    check(idle and idle["top"] == "Image1", "after Stop: Image1 on top")
    check(gsettings("mode") == "'none'", "after Stop the proxy reads direct")
    if desktop_name == "KDE":
        check("ProxyType=0" in kioslaverc(), "kioslaverc off")
    check(not chromium_loads_start_page(scenario + "-after"), "after Stop the page no longer loads")

    # A stop signal while connected runs the Exit path: the proxy goes back to direct.
    name, number = ("SIGTERM", signal.SIGTERM) if desktop_name == "GNOME" else ("SIGHUP", signal.SIGHUP)
    app.click_start()
    app.wait_state(lambda s: s.get("caption") == "Stop", "connected again")
    check(gsettings("mode") == "'manual'", "connected again: proxy on")
    app.process.send_signal(number)
    app.process.wait(30)
    check(app.process.returncode == 0, "%s ends the program" % name)
    check(gsettings("mode") == "'none'", "after %s the proxy reads direct" % name)
    if desktop_name == "KDE":
        check("ProxyType=0" in kioslaverc(), "after %s kioslaverc reads direct" % name)


def scenario_connecting():
    desktop = Desktop("connecting")
    os.environ["PELORIN_TEST_SERVER_PORT"] = os.environ["PELORIN_SILENT_PORT"]  # never answers
    app = desktop.start_app()
    app.wait_state(lambda s: s.get("top") == "Image1", "the idle window")
    app.click_start()
    blinking = app.wait_state(lambda s: s.get("top") == "Image2", "the blink's second picture")
    check(blinking is not None and blinking["caption"] == "Start", "connecting: caption stays Start")
    # The blink alternates; wait for each picture and take it.
    app.wait_state(lambda s: s.get("top") == "Image2", "Image2")
    app.check_picture("Image2", "connecting-image2")
    app.wait_state(lambda s: s.get("top") == "Image1", "Image1 again")
    app.click_start()  # cancels the attempt
    idle = app.wait_state(lambda s: "SSH connection closed" in s["log"], "the cancelled attempt")
    check(idle is not None and idle["caption"] == "Start", "cancelled: caption Start")
    check(idle is not None and idle["top"] == "Image1", "cancelled: Image1 on top")
    check(gsettings("mode") == "'none'", "cancelled: proxy direct")
    exit_app(app)


def scenario_notray():
    desktop = Desktop("notray", tray=False)
    app = desktop.start_app()
    app.wait_state(lambda s: s.get("top") == "Image1", "the idle window")
    app.click(236, 60)  # Hide
    # Nothing can bring a hidden window back without a notification area: it stays.
    app.click(236, 92)  # Help: a later event, so the Hide has been handled when it is seen
    wait_for(lambda: any("pelorinhelp" in line for line in app.browser_launches()), "the help page")
    check(app.state()["visible"] == "1", "without a tray host Hide keeps the window reachable")
    check(any("iexplore.exe  https://help.pelorin.test/profiles/pelorinhelp" in line for line in app.browser_launches()),
          "Help opens the help page")
    # The window's context menu reveals the log and table ("Details", mnemonic d).
    app.click(100, 250, button=3)
    subprocess.run(["xdotool", "key", "d"], check=True)
    check(app.wait_state(lambda s: s.get("width") == "961", "the widened window") is not None,
          "Details widens the window to the log and table")
    desktop.screenshot("details-menu", app.window())
    exit_app(app)


def scenario_tray():
    desktop = Desktop("tray")
    app = desktop.start_app()
    app.wait_state(lambda s: s.get("top") == "Image1", "the idle window")
    wait_for(desktop.tray_icon_docked, "the icon in the tray")
    app.click(236, 60)  # Hide
    app.wait_state(lambda s: s.get("visible") == "0", "the hidden window")
    centre = wait_for(desktop.tray_icon_centre, "the tray icon's place")
    app_class = os.path.basename(APP)
    # Hover: the tooltip appears (a small window of ours); its text is in the screenshot.
    # The pointer rests on the icon, moving by a pixel now and then as a hand does, so a busy
    # program that missed the first move still sees the hover.
    hover = {"next": 0.0, "step": 0}

    def tooltip_shown():
        if time.monotonic() >= hover["next"]:
            x = centre[0] + hover["step"] % 2
            subprocess.run(["xdotool", "mousemove", str(x), str(centre[1])], check=True)
            hover["step"] += 1
            hover["next"] = time.monotonic() + 5.0
        return [w for w in viewable_windows(app_class) if w[3] < 40]
    tip = wait_for(tooltip_shown, "the tooltip")
    check(tip is not None, "hovering the tray icon shows a tooltip")
    desktop.screenshot("tooltip")
    # Right click: the menu pops up.
    subprocess.run(["xdotool", "click", "3"], check=True)
    menu = wait_for(lambda: [w for w in viewable_windows(app_class) if w[3] >= 100 and w[1] != "Pelorin 1.20 "],
                    "the tray menu")
    check(menu is not None, "a right click on the tray icon shows the menu")
    desktop.screenshot("tray-menu")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for(lambda: not [w for w in viewable_windows(app_class) if w[3] >= 100 and w[1] != "Pelorin 1.20 "],
             "the menu to close")
    subprocess.run(["xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "--repeat", "2",
                    "--delay", "80", "1"], check=True)
    check(app.wait_state(lambda s: s.get("visible") == "1", "shown by a double click") is not None,
          "a double click on the icon shows the window")
    # The tray host restarts: the icon comes back.
    stop(desktop.tray)
    desktop.tray = desktop.start_tray()
    check(wait_for(desktop.tray_icon_docked, "the icon back in the restarted tray") is not None,
          "the icon returns when the tray host restarts")
    desktop.screenshot("tray-restarted")
    exit_app(app)


def scenario_single():
    desktop = Desktop("single")
    first = desktop.start_app("first")
    second = desktop.start_app("second")
    # One of the two shows the message and waits for it to be closed.
    app_class = os.path.basename(APP)
    box = wait_for(lambda: [w for w in viewable_windows(app_class) if w[1] == "Pelorin 1.20" and w[2] > 100],
                   "the message box")
    if box:
        desktop.screenshot("already-running", box[0][0])
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0][0]], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
    ended = wait_for(lambda: [a for a in (first, second) if a.process.poll() is not None], "one instance to end")
    check(ended is not None and len(ended) == 1, "exactly one instance ends")
    running = [a for a in (first, second) if a.process.poll() is None]
    check(len(running) == 1, "exactly one instance keeps running")
    if running:
        check(running[0].wait_state(lambda s: s.get("top") == "Image1", "the survivor's window") is not None,
              "the survivor shows its window")
        exit_app(running[0])


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    scenario = sys.argv[1]
    try:
        {"gnome": lambda: scenario_connect("GNOME"), "kde": lambda: scenario_connect("KDE"),
         "connecting": scenario_connecting, "notray": scenario_notray, "tray": scenario_tray,
         "single": scenario_single}[scenario]()
    finally:
        stop_children()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
