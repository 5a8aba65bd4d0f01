#!/usr/bin/python3
"""pelorin.exe as a person uses it, under wine on its own X server (Xvfb), against the demo
gateway (sshd on 127.0.0.1:443, tinyproxy, the start page only the gateway's proxy knows): a
taskbar restart (taskbar_restart.exe of the Windows build), Help, a second copy, Hide and the
tray icon's double click, Start clicked, the WinInet setting read back from
wine's registry, a request through 127.0.0.1:2048 and the tunnel, the log and connection
table, Stop writing direct again, Start again and Exit from the tray menu (direct again).
Screenshots go to ARTIFACTS/wine-window-*.png.

usage: wine_window_test.py PELORIN_EXE ARTIFACTS   (run by run-wine-window-test.sh)"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import check, children, failures, picture_colours, run, start_xvfb, stop_children, wait_for  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
EXE, ARTIFACTS = sys.argv[1], sys.argv[2]
WINDOW_TITLE = "^Pelorin 1.20 $"
START_URL = "http://www.pelorin.test/p120/"
HELP_URL = "https://help.pelorin.test/profiles/pelorinhelp"
MARKER = "Pelorin 1.20: you are connected"
SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# Button centres in the window's client area (the X window wine maps for it).
START, HIDE, HELP = (236, 28), (236, 60), (236, 92)
def registry(env):
    """The LAN connection's proxy values as wine's registry holds them: {name: text}."""
    values = {}
    for line in run([WINE, "reg", "query", SETTINGS_KEY], env).splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[1].startswith("REG_"):
            values[fields[0]] = fields[2].strip() if len(fields) == 3 else ""
    return values


def curl_through_tunnel():
    """The start page fetched through Pelorin's local port; None when nothing came."""
    result = subprocess.run(["curl", "-s", "--max-time", "20", "-x", "127.0.0.1:2048", START_URL],
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


def screenshot(name, window):
    path = os.path.join(ARTIFACTS, "wine-window-%s.png" % name)
    subprocess.run(["import", "-window", window, path], check=True)
    return path


def shows_picture(window, expected):
    path = screenshot("probe", window)
    image = Image.open(path).convert("RGB")
    os.remove(path)
    return all(close for _, _, _, close in picture_colours(image, expected))


def click(window, point):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1"],
                   check=True)


def icon_rows(image, left, top, bottom):
    """How many rows show an icon: bands of coloured pixels in a list's first column."""
    rows, inside = 0, False
    for y in range(top, bottom):
        coloured = any(max(image.getpixel((x, y))) - min(image.getpixel((x, y))) > 60 for x in range(left, left + 18))
        rows += coloured and not inside
        inside = coloured
    return rows


def panel_rows(window):
    """(connection-table rows, log rows) as drawn in the widened window."""
    path = screenshot("probe", window)
    image = Image.open(path).convert("RGB")
    os.remove(path)
    table_bottom = 295 - 148 - 3
    return icon_rows(image, 363, 20, table_bottom), icon_rows(image, 363, table_bottom + 22, 295)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def find_tray():
    """wine's own notification area (Xvfb has no tray host), moved aside: both it and the main
    window open at the screen's corner, and the main window widens over it."""
    tray = wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$"]).split()[:1],
                    "the notification area with the icon", 30)
    if tray:
        subprocess.run(["xdotool", "windowmove", "--sync", tray[0], "1000", "700"], capture_output=True, timeout=30)
    return tray[0] if tray else None


def tray_icon_shown(tray):
    """Whether the first icon place of the notification area shows an icon (coloured pixels)."""
    if not viewable(tray):
        return False
    path = screenshot("probe", tray)
    image = Image.open(path).convert("RGB")
    os.remove(path)
    coloured = sum(1 for x in range(20) for y in range(min(20, image.height))
                   if max(image.getpixel((x, y))) - min(image.getpixel((x, y))) > 60)
    return coloured > 20


def viewable(window):
    return "IsViewable" in run(["xwininfo", "-id", window])


def menu_shown(window):
    """A pop-up menu of the program is on screen (a visible window of it besides the main one)."""
    return [w for w in run(["xdotool", "search", "--onlyvisible", "--classname", "pelorin.exe"]).split() if w != window]


def click_last_menu_item(menu):
    """Clicks the bottom item of a pop-up menu (items are about 17 pixels high)."""
    info = run(["xwininfo", "-id", menu])
    height = int(info.split("Height:")[1].split()[0])
    width = int(info.split("Width:")[1].split()[0])
    subprocess.run(["xdotool", "mousemove", "--window", menu, str(width // 2), str(height - 10), "click", "1"],
                   check=True)


def window_width(window):
    info = run(["xwininfo", "-id", window])
    return int(info.split("Width:")[1].split()[0]) if "Width:" in info else 0


def main():
    for old in os.listdir(ARTIFACTS):
        if old.startswith("wine-window-"):
            os.remove(os.path.join(ARTIFACTS, old))
    work = tempfile.mkdtemp(prefix="pelorin-wine-window-")
    os.environ["DISPLAY"] = start_xvfb()  # for the X tools too
    # The prefix scripts/test.sh made once for the Windows suites when there is one (nothing
    # else uses it while the Linux builds' tests run), else a private one made here.
    shared = os.environ.get("PELORIN_WINE_PREFIX", "")
    prefix = shared if shared and os.path.isfile(os.path.join(shared, "system.reg")) else os.path.join(work, "prefix")
    env = dict(os.environ)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mshtml,mscoree=d"})
    # wine opens web addresses with the desktop's xdg-open: a stand-in records them.
    browser_log = os.path.join(work, "browser.log")
    stand_ins = os.path.join(work, "bin")
    os.mkdir(stand_ins)
    with open(os.path.join(stand_ins, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >> %s\n" % browser_log)
    os.chmod(os.path.join(stand_ins, "xdg-open"), 0o755)
    env["PATH"] = stand_ins + ":" + env["PATH"]
    try:
        if prefix == shared:
            # A server still up from the Windows suites runs without this display: let it end.
            subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=120)
        else:
            started = time.monotonic()
            subprocess.run([WINE, "wineboot", "-i"], env=env, capture_output=True, timeout=300)
            print("wine prefix made in %.1f s" % (time.monotonic() - started), flush=True)
        scenario(env, browser_log)
        if failures:  # the screen as it was, for whoever looks into the failure
            subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "wine-window-failure.png")])
    finally:
        stop_children()
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def scenario(env, browser_log):
    # A direct setting to begin with (a shared prefix may hold what an earlier run left).
    for name, kind, value in (("ProxyEnable", "REG_DWORD", "0"), ("ProxyServer", "REG_SZ", "")):
        run([WINE, "reg", "add", SETTINGS_KEY, "/v", name, "/t", kind, "/d", value, "/f"], env)
    before = registry(env)
    check(before.get("ProxyEnable") == "0x0" and before.get("ProxyServer") == "",
          "before Start the setting is direct: %s" % before)
    check(curl_through_tunnel() is None, "before Start nothing answers on 127.0.0.1:2048")

    started = time.monotonic()
    app = subprocess.Popen([WINE, EXE], env=env, stdout=open(os.path.join(ARTIFACTS, "wine-window-app.log"), "w"),
                           stderr=subprocess.STDOUT, start_new_session=True)
    children.append(app)
    found = wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE], env).split()[:1],
                     "the main window", 120)
    if not found:
        return
    window = found[0]
    print("window shown %.1f s after the start" % (time.monotonic() - started), flush=True)
    check(run(["xwininfo", "-id", window]).count("Width: 274") == 1, "the client area is 274 wide")
    check("Height: 295" in run(["xwininfo", "-id", window]), "the client area is 295 high")
    check(wait_for(lambda: shows_picture(window, "Image1"), "the idle picture", 30) is not None,
          "idle: Image1 on top")
    screenshot("idle", window)

    # A taskbar restart: the new notification area lacks the icon until the program hears
    # "TaskbarCreated" and adds it again.
    restart = os.path.join(os.path.dirname(EXE), "taskbar_restart.exe")
    tray = find_tray()
    if tray and check(os.path.exists(restart), "the taskbar restart helper was built (%s)" % restart):
        removed = subprocess.run([WINE, restart, "TTrayIconWindow", "1", "remove"], env=env).returncode == 0
        check(removed and wait_for(lambda: not tray_icon_shown(tray), "the icon to leave", 30) is not None,
              "the restarted taskbar has no icon")
        subprocess.run([WINE, restart, "TTrayIconWindow", "1", "announce"], env=env, check=True)
        tray = find_tray()
        check(tray is not None and wait_for(lambda: tray_icon_shown(tray), "the icon to come back", 30) is not None,
              "after TaskbarCreated the icon is back")

    # Help opens the help page in the default browser.
    click(window, HELP)
    launched = wait_for(lambda: HELP_URL in read_text(browser_log), "the help page's launch", 60)
    check(launched is not None, "Help opens %s: %r" % (HELP_URL, read_text(browser_log)))

    # A second copy finds the first by its title, says so and ends.
    second = subprocess.Popen([WINE, EXE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    children.append(second)
    box = wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^Pelorin 1.20$"]).split()[:1],
                   "the second copy's message box", 120)
    if box:
        screenshot("already-running", box[0])
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], capture_output=True, timeout=30)
    try:
        second.wait(60)
    except subprocess.TimeoutExpired:
        pass
    check(second.poll() == 0, "the second copy ends after its message (exit code %s)" % second.poll())
    check(viewable(window), "the first copy's window stays")

    # Hide puts the window away to its notification-area icon (in wine's own tray window, as
    # Xvfb has no tray host); a double click on the icon brings it back.
    tray = find_tray()
    if not tray:
        return
    click(window, HIDE)
    check(wait_for(lambda: not viewable(window), "the window to hide", 30) is not None, "Hide hides the window")
    subprocess.run(["xdotool", "mousemove", "--window", tray, "10", "10", "click", "--repeat", "2", "--delay", "80",
                    "1"], check=True)
    check(wait_for(lambda: viewable(window), "the window to come back", 30) is not None,
          "a double click on the tray icon shows the window")

    click(window, START)
    clicked = time.monotonic()
    connected = wait_for(lambda: (lambda v: v if v.get("ProxyEnable") == "0x1" else None)(registry(env)),
                         "the proxy setting to be switched on", 120)
    if not connected:
        return
    print("connected %.1f s after Start" % (time.monotonic() - clicked), flush=True)
    check(connected.get("ProxyServer") == "127.0.0.1:2048", "ProxyServer reads 127.0.0.1:2048: %s" % connected)
    # wine 8's WinInet accepts the bypass list but does not keep it; where it does, it is "<local>".
    check(connected.get("ProxyOverride", "<local>") == "<local>", "ProxyOverride reads <local>: %s" % connected)
    check(wait_for(lambda: shows_picture(window, "Image3"), "the connected picture", 30) is not None,
          "connected: Image3 on top")
    page = wait_for(curl_through_tunnel, "the start page through 127.0.0.1:2048", 60)
    check(page is not None and MARKER in page, "the start page arrives through the tunnel")
    launched = wait_for(lambda: START_URL in read_text(browser_log), "the start page's launch", 60)
    check(launched is not None, "the start page is opened in the browser: %r" % read_text(browser_log))
    screenshot("connected", window)

    # A request held open (its header not yet ended) keeps one connection live for the table.
    held = socket.create_connection(("127.0.0.1", 2048))
    held.sendall(b"GET %s HTTP/1.1\r\nHost: www.pelorin.test\r\n" % START_URL.encode())

    # The log and the connection table: the window's context menu, "Details".
    subprocess.run(["xdotool", "mousemove", "--window", window, "100", "250", "click", "3"], check=True)
    context_menu = wait_for(lambda: menu_shown(window), "the window's context menu", 30)
    if context_menu:
        click_last_menu_item(context_menu[0])  # "Details", its only item
    widened = wait_for(lambda: window_width(window) == 961, "the widened window", 30)
    check(widened is not None, "Details widens the window to the log and table")
    # Rows are told apart by their icons in the first column: the table's row for the held
    # connection, and the log's rows (the three of the connection and the request's two).
    drawn = wait_for(lambda: (lambda rows: rows if rows[0] >= 1 and rows[1] >= 5 else None)(panel_rows(window)),
                     "the table row and the log rows to be drawn", 30)
    check(drawn is not None, "the panel shows the connection row and the log rows: %s" % (drawn,))
    screenshot("details", window)

    click(window, START)  # now "Stop", with the held connection still live
    held.settimeout(60)
    try:
        ended = held.recv(4096) == b""
    except OSError:  # a time-out, or a reset instead of an orderly end
        ended = False
    check(ended, "Stop ends the held connection")
    held.close()
    direct = wait_for(lambda: (lambda v: v if v.get("ProxyEnable") == "0x0" else None)(registry(env)),
                      "the proxy setting to be switched off", 60)
    check(direct is not None and direct.get("ProxyServer", "") == "", "after Stop the setting is direct: %s" % direct)
    check(wait_for(lambda: shows_picture(window, "Image1"), "the idle picture after Stop", 30) is not None,
          "after Stop: Image1 on top")
    check(curl_through_tunnel() is None, "after Stop nothing answers on 127.0.0.1:2048")

    # Connected again, then Exit from the tray icon's menu (right button, then the item): the
    # session is closed and the setting made direct before the program ends.
    click(window, START)
    check(wait_for(lambda: registry(env).get("ProxyEnable") == "0x1", "the proxy on again", 120) is not None,
          "Start connects again")
    subprocess.run(["xdotool", "mousemove", "--window", tray, "10", "10", "click", "3"], check=True)
    tray_menu = wait_for(lambda: menu_shown(window), "the tray menu", 30)
    if tray_menu:
        screenshot("tray-menu", "root")
        click_last_menu_item(tray_menu[0])  # "E&xit"
    try:
        app.wait(60)
    except subprocess.TimeoutExpired:
        pass
    check(app.poll() == 0, "Exit while connected ends the program (exit code %s)" % app.poll())
    after = registry(env)
    check(after.get("ProxyEnable") == "0x0" and after.get("ProxyServer", "") == "",
          "after Exit the setting is direct: %s" % after)


if __name__ == "__main__":
    sys.exit(main())
