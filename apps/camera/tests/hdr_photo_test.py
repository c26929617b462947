#!/usr/bin/python3
"""An HDR photo against a plain one, taken in the real window from the dim-room webcam.

The camera window starts under a private X server with the stand-in `webcam:dim` (a fixed
scene, Gaussian noise on every frame, a few pixels of hand shake) at 720p, PNG photos. One
photo is taken with HDR off and one with HDR on (both switched through `--invoke` on a private
session bus), and the two files are compared: in the flat patches of the scene the HDR photo's
noise, relative to its level (the tone curve raises both), must be at most 0.6 of the plain
one's (merging four frames halves it, eight take it to 0.35), its stripes' edges as sharp (a
misaligned frame would smear them), and its EXIF block must say that it is a merge.

usage: hdr_photo_test.py CAMERA_BINARY
Prints the figures. Exits 77 (skipped) when a tool it needs is missing.
"""

import glob
import math
import os
import subprocess
import sys
import tempfile
import time

from window_session import WindowSession, require_tools, wait_for

WIDTH, HEIGHT = 1280, 720
# The scene's flat patches and stripes, in fractions of the frame (capture/stand_in.hpp).
PATCHES = {"dark": (0.44, 0.60, 0.56, 0.85), "mid": (0.12, 0.60, 0.34, 0.85), "bright": (0.66, 0.12, 0.74, 0.38)}
STRIPES = (0.08, 0.08, 0.50, 0.42)


def invoke(camera, env, address, payload):
    done = subprocess.run([camera, "--invoke", address, payload], env=env, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"--invoke {address} {payload}: {done.stdout} {done.stderr}")


def grey(path):
    """The photo as rows of grey (the scene is grey: green stands for all three)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    if len(raw) != WIDTH * HEIGHT:
        raise AssertionError(f"{path}: {len(raw)} bytes of grey, not {WIDTH}x{HEIGHT}")
    return raw


def relative_noise(pixels, patch):
    x0, y0, x1, y1 = (int(f * s) for f, s in zip(patch, (WIDTH, HEIGHT, WIDTH, HEIGHT)))
    values = [pixels[y * WIDTH + x] for y in range(y0, y1) for x in range(x0, x1)]
    mean = sum(values) / len(values)
    spread = math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))
    return spread / max(mean, 1.0), mean, spread


def edge_sharpness(pixels):
    """The steepest step of each stripe edge over the edge's whole rise, averaged over edges:
    1 for an edge that rises in one pixel, less as it smears."""
    x0, y0, x1, y1 = (int(f * s) for f, s in zip(STRIPES, (WIDTH, HEIGHT, WIDTH, HEIGHT)))
    y0, y1 = y0 + 8, y1 - 8
    profile = [sum(pixels[y * WIDTH + x] for y in range(y0, y1)) / (y1 - y0) for x in range(x0, x1)]
    stripe = WIDTH // 32
    scores = []
    for k in range(1, (x1 - x0) // stripe - 1):
        at = k * stripe
        window = profile[at - stripe // 3: at + stripe // 3]
        lo, hi = min(window), max(window)
        steepest = max(abs(window[i + 1] - window[i]) for i in range(len(window) - 1))
        if hi - lo > 20:
            scores.append(steepest / (hi - lo))
    return sum(scores) / len(scores)


def photos(folder):
    return sorted(glob.glob(os.path.join(folder, "**", "IMG_*.png"), recursive=True))


def main():
    require_tools("Xvfb", "xdotool", "dbus-daemon", "ffmpeg")
    camera = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="camera-hdr-") as scratch:
        session = WindowSession(camera, scratch, camera_spec="camerawebcamsrc model=dim noise=8 shake=3",
                                session_bus=True)
        try:
            session.window()
            env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
                       XDG_CONFIG_HOME=os.path.join(scratch, "config"))
            invoke(camera, env, "camera.settings#resolution-720p", '{"SetResolution":{"resolution":"R720p"}}')
            invoke(camera, env, "camera.settings#format-png", '{"SetPhotoFormat":{"photo_format":"Png"}}')
            invoke(camera, env, "camera.settings#hdr", '{"SetHdr":{"on":false}}')
            time.sleep(5)  # the camera reopens at 720p and its frames flow
            session.key("space")
            plain = wait_for("the plain photo", lambda: photos(session.pictures), 90)[0]
            invoke(camera, env, "camera.settings#hdr", '{"SetHdr":{"on":true}}')
            time.sleep(2)  # the burst ring fills
            session.key("space")
            merged = wait_for("the HDR photo", lambda: [p for p in photos(session.pictures) if p != plain], 90)[0]
            status = session.quit_camera()
            if status != 0:
                raise AssertionError(f"camera exited with {status}:\n{session.camera_output()}")
        finally:
            session.close()

        failures = []
        plain_bytes, merged_bytes = open(plain, "rb").read(), open(merged, "rb").read()
        if b"HDR: merged" in plain_bytes:
            failures.append("the plain photo says it is merged")
        note_at = merged_bytes.find(b"HDR: merged ")
        if note_at < 0:
            failures.append("the HDR photo does not say it is merged")
        else:
            print("EXIF:", merged_bytes[note_at:note_at + 22].split(b"\0")[0].decode(), flush=True)
        single, hdr = grey(plain), grey(merged)
        for name, patch in PATCHES.items():
            (r1, m1, s1), (r2, m2, s2) = relative_noise(single, patch), relative_noise(hdr, patch)
            print(f"{name} patch: plain mean {m1:.1f} sd {s1:.2f}, HDR mean {m2:.1f} sd {s2:.2f}; "
                  f"relative noise HDR/plain {r2 / r1:.2f}", flush=True)
            if r2 > 0.6 * r1:
                failures.append(f"{name} patch: relative noise {r2:.4f} against {r1:.4f}")
        e1, e2 = edge_sharpness(single), edge_sharpness(hdr)
        print(f"edge sharpness: plain {e1:.3f}, HDR {e2:.3f} ({e2 / e1:.2f}x)", flush=True)
        if e2 < 0.9 * e1:
            failures.append(f"edges softer: {e2:.3f} against {e1:.3f}")
        if failures:
            raise AssertionError("; ".join(failures))


if __name__ == "__main__":
    main()
