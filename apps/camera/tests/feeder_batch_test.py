#!/usr/bin/python3
"""A feeder batch in the real window: SANE's test scanner holds ten sheets in its feeder.

Starts a private X server and the camera on the Documents screen with the test scanner,
chooses "Feeder" as the paper source, presses Scan once and waits for "Scanned 10 pages"
on screen (read with tesseract from a picture of the window), then saves the document
and checks with pdfinfo that the PDF has the ten pages. The window's longest loop turns
while scanning and while saving (CAMERA_REPORT_TURNS) are printed, not judged.

usage: feeder_batch_test.py CAMERA_BINARY
Exits 77 (skipped) when a tool it needs is missing.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

from window_session import WindowSession, require_tools, wait_for, xdotool

# Where the controls are at the window's default 1280 x 800: the scan panel starts 16 from
# the left and 94 from the top; its paper-source tile and its scan button, and the page
# area's Save button (Turn, Read, Save, Remove under a page that has no text yet).
PAPER_SOURCE = (94, 264)
SCAN = (159, 322)
SAVE = (837, 692)


def click(window, point):
    xdotool("mousemove", "--window", window, str(point[0]), str(point[1]))
    time.sleep(0.2)
    xdotool("click", "--window", window, "1")


def screen_text(session, window, scratch):
    """The window's words as tesseract reads them from a picture of it (the theme is dark:
    the picture is inverted first)."""
    picture = os.path.join(scratch, "window.png")
    subprocess.run(["import", "-display", session.display, "-window", window, "-negate", picture],
                   capture_output=True, check=True)
    read = subprocess.run(["tesseract", picture, "-", "--psm", "11"], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return " ".join(read.stdout.split())


def longest_turn(session, since):
    """The longest turn the camera reported in its log lines after position `since`, with its
    tick and paint."""
    lines = session.camera_output()[since:]
    turns = re.findall(r"loop: \d+ turns, longest ([\d.]+) ms \((tick [^)]*)\)", lines)
    if not turns:
        return "none reported"
    longest = max(turns, key=lambda turn: float(turn[0]))
    return f"{longest[0]} ms ({longest[1]})"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    camera = os.path.abspath(sys.argv[1])
    require_tools("Xvfb", "xdotool", "import", "tesseract", "pdfinfo", "scanimage")

    with tempfile.TemporaryDirectory(prefix="camera-feeder-") as scratch:
        pdf = os.path.join(scratch, "batch.pdf")
        with WindowSession(camera, scratch, camera_spec=None, sane_test_scanner=True,
                           extra_env={"CAMERA_SCREEN": "documents", "CAMERA_PICK_COMMAND": "echo " + pdf,
                                      "CAMERA_REPORT_TURNS": "1"}) as session:
            window = session.window()
            wait_for("the test scanner", lambda: "tester" in screen_text(session, window, scratch), 60)

            click(window, PAPER_SOURCE)
            time.sleep(0.5)
            session.key("Home", "Down", "Return")  # Flatbed, Feeder, Duplex feeder
            wait_for("the feeder chosen", lambda: "Feeder" in screen_text(session, window, scratch), 30)

            scanning = len(session.camera_output())
            started = time.monotonic()
            click(window, SCAN)
            seen = wait_for("the batch's end", lambda: re.search(
                r"Scanned (\d+) pages", screen_text(session, window, scratch)), 240)
            print(f"one press of Scan: '{seen.group(0)}' after {time.monotonic() - started:.1f} s")
            assert seen.group(1) == "10", seen.group(0)
            scan_turn = longest_turn(session, scanning)

            saving = len(session.camera_output())
            click(window, SAVE)
            wait_for("the saved document", lambda: os.path.exists(pdf), 120)
            wait_for("the save's status", lambda: "Saved" in screen_text(session, window, scratch), 60)
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
            pages = re.search(r"^Pages:\s+(\d+)$", info, re.M)
            assert pages and pages.group(1) == "10", info
            time.sleep(1.2)  # the last report of the loop's turns
            print(f"longest turn of the window loop while scanning: {scan_turn}")
            print(f"longest turn of the window loop while saving: {longest_turn(session, saving)}")

            status = session.quit_camera()
            assert status == 0, f"the camera ended with status {status}"
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
