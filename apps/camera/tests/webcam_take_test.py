#!/usr/bin/python3
"""Ten-second takes from the webcam stand-ins, in the real window, checked with FFmpeg.

For each stand-in (a 1080p and a 4K USB webcam, both sending MJPEG at 30 fps at the default
resolution setting) the camera window starts under a private X server, switches to video
with the key 2, records for ten seconds between two presses of Space, and the clip it saves
is read back with ffprobe and ffmpeg: it must be MJPEG at the camera's size, play as long as
the take lasted (repeated frames fill what the camera or this computer missed), and hold
only distinct pictures (every image a new camera frame, never the same one stored twice,
but for the last, stored again at the clip's end).

usage: webcam_take_test.py CAMERA_BINARY [MODEL...]
Prints each take's figures. Exits 77 (skipped) when a tool it needs is missing.
"""

import glob
import json
import os
import subprocess
import sys
import tempfile
import time

from window_session import WindowSession, require_tools, wait_for

TAKE_SECONDS = 10.0
SIZES = {"uvc-1080p": (1920, 1080), "uvc-4k": (3840, 2160)}


def take(camera, spec, scratch, stop=True, extra_env=None):
    """A take in the window; with stop=False the camera is expected to end it (it vanishes)."""
    session = WindowSession(camera, scratch, camera_spec=spec, extra_env=extra_env)
    try:
        session.key("2")
        time.sleep(4)  # the camera opens and its frames flow
        session.key("space")
        started = time.monotonic()
        if stop:
            time.sleep(TAKE_SECONDS)
            session.key("space")
        took = time.monotonic() - started
        clip = wait_for("the clip", lambda: glob.glob(os.path.join(session.pictures, "**", "VID_*.avi"),
                                                      recursive=True), 90)[0]
        status = session.quit_camera()
        if status != 0:
            raise AssertionError(f"camera exited with {status}:\n{session.camera_output()}")
    finally:
        session.close()
    return clip, took


def check(model, clip, took):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate:format=duration", "-of", "json", clip],
        capture_output=True, text=True, check=True).stdout)
    stream = probe["streams"][0]
    duration = float(probe["format"]["duration"])
    # Every stored picture, decoded: the index's repeats are not pictures of their own.
    sums = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-f", "framemd5", "-"],
                          capture_output=True, text=True, check=True).stdout
    pictures = [line.split(",")[-1].strip() for line in sums.splitlines() if line and not line.startswith("#")]
    distinct = len(set(pictures))
    # Played at the header's 30 fps: one picture per 1/30 s of the take.
    played = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-vf", "fps=30", "-f", "framemd5", "-"],
                            capture_output=True, text=True, check=True).stdout
    slots = sum(1 for line in played.splitlines() if line and not line.startswith("#"))
    print(f"{model}: took {took:.2f} s, clip {duration:.2f} s ({100 * (duration - took) / took:+.1f} %), "
          f"{slots} frames played, {distinct} distinct pictures, {slots - distinct} repeats", flush=True)

    width, height = SIZES[model]
    failures = []
    if (stream["codec_name"], stream["width"], stream["height"], stream["r_frame_rate"]) != \
            ("mjpeg", width, height, "30/1"):
        failures.append(f"stream {stream}")
    # The presses reach the window through the X server, and a busy window (a sanitizer build
    # painting 4K frames on a loaded machine) takes each a little late; the clip is held to
    # the take within 10 % here. The benchmark gives the figure of a release build.
    if abs(duration - took) > 0.10 * took:
        failures.append(f"clip lasts {duration:.2f} s for a take of {took:.2f} s")
    if abs(slots - 30 * duration) > 2:
        failures.append(f"{slots} frames played for {duration:.2f} s")
    # The last picture is stored once more at the clip's end, so that players hold it there.
    if len(set(pictures[:-1])) != len(pictures) - 1:
        failures.append(f"{len(pictures) - 1 - len(set(pictures[:-1]))} pictures stored twice")
    # Each picture is a camera frame of its own. How many a take keeps depends on the build
    # and the machine (a sanitizer build decoding 4K on two busy cores keeps about one a
    # second); the benchmark gives the release figures. Here the stream must merely flow.
    if distinct < 5:
        failures.append(f"only {distinct} distinct pictures")
    return failures


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    require_tools("Xvfb", "xdotool", "ffmpeg", "ffprobe")
    camera = sys.argv[1]
    models = sys.argv[2:] or list(SIZES)
    failures = []
    for model in models:
        with tempfile.TemporaryDirectory(prefix="camera-webcam-") as scratch:
            clip, took = take(camera, "webcam:" + model, scratch)
            failures += [model + ": " + failure for failure in check(model, clip, took)]
    # Unplugged mid-take (7 s after the camera opened, about 3 s into the take): the take ends
    # by itself, as a stop would, and the clip holds what came before.
    with tempfile.TemporaryDirectory(prefix="camera-webcam-") as scratch:
        clip, _ = take(camera, "camerawebcamsrc model=uvc-1080p vanish-after=210", scratch, stop=False)
        duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", clip], capture_output=True, text=True, check=True).stdout)
        print(f"vanished: the take ended by itself after {duration:.2f} s", flush=True)
        if not 0 < duration < TAKE_SECONDS:
            failures.append(f"vanished: clip of {duration:.2f} s")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
