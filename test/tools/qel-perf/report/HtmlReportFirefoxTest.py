"""Opens a qel-perf report from disk in Firefox (Debian's firefox-esr, headless) and checks that
its charts drew: the screenshot must hold the bars' blue over thousands of pixels.

    HtmlReportFirefoxTest.py QEL_PERF DEMO

The browser test in Chromium checks the page's figures and script; this one checks that the same
file, with no network, draws in the other browser the report is written for. Under CI=true a
Firefox that cannot be had fails the test; elsewhere it is skipped.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
for _ in range(4):
    ROOT = os.path.dirname(ROOT)


def pixels(path):
    """The (red, green, blue) of every pixel of an 8-bit RGB or RGBA PNG, row by row."""
    with open(path, "rb") as source:
        data = source.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError(f"{path}: a PNG of depth {depth}, colour type {colour}")
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    raw = zlib.decompress(compressed)
    size = 3 if colour == 2 else 4
    stride = width * size
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            left = line[x - size] if x >= size else 0
            up = previous[x]
            corner = previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                line[x] = (line[x] + near[2]) & 255
        for x in range(0, stride, size):
            yield line[x], line[x + 1], line[x + 2]
        previous = line


def main():
    tool, demo = (os.path.abspath(path) for path in sys.argv[1:3])
    ci = os.environ.get("CI") == "true"
    if not shutil.which("firefox-esr") and not shutil.which("firefox"):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps.sh"), "firefox-esr"], check=ci)
    browser = shutil.which("firefox-esr") or shutil.which("firefox")
    if browser is None:
        print("Firefox cannot be had here: the report is not tried in it")
        return 1 if ci else 0
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "capture.log")
        with open(log, "wb") as out:
            subprocess.run([demo, "6"], stderr=out, stdout=subprocess.DEVNULL, check=True)
        page = os.path.join(work, "report.html")
        subprocess.run([tool, "--html", page, log], stdout=subprocess.DEVNULL, check=True)
        shot = os.path.join(work, "report.png")
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        # A profile of its own and no network: the page is opened from disk as a user opens it.
        subprocess.run([browser, "--headless", "--no-remote", "--profile", profile, "--window-size", "1280,1400",
                        "--screenshot", shot, "file://" + page], env=dict(os.environ, HOME=work),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
        blue = sum(1 for red, green, blue in pixels(shot) if blue > 150 and blue > red + 60)
        dark = sum(1 for red, green, blue in pixels(shot) if red + green + blue < 150)
    if blue < 2000 or dark < 2000:
        print(f"FAIL the report did not draw in Firefox: {blue} pixels of its bars, {dark} of its text")
        return 1
    print(f"html report in Firefox ok ({blue} pixels of bars, {dark} of text)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
