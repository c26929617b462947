#!/usr/bin/python3
"""Five-second takes with sound, in the real window, checked with FFmpeg.

The window starts under a private X server with a stand-in webcam and a stand-in microphone
(a live GStreamer test source), switches to video, records for five seconds, and the clip is
read back: it must hold a 16-bit PCM stream at 48 kHz whose length matches the picture's
within 50 ms, and that is not silent. A take whose microphone cannot be opened records the
picture alone: one stream, no sound chunk anywhere.

usage: sound_take_test.py CAMERA_BINARY
Prints each take's figures. Exits 77 (skipped) when a tool it needs is missing.
"""

import json
import subprocess
import sys
import tempfile

import webcam_take_test as takes  # the window driving is shared
from window_session import require_tools

CAMERA = "webcam:uvc-1080p"
MICROPHONES = {
    "ticks, mono": ("audiotestsrc is-live=true wave=ticks volume=0.8", 1),
    "96 kHz, 8 channels": ("audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=96000,channels=8", 2),
}
NO_MICROPHONE = "pulsesrc server=unix:/nonexistent/pulse"


def streams_of(clip):
    return json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,sample_rate,channels,duration", "-of", "json", clip],
        capture_output=True, text=True, check=True).stdout)["streams"]


def sound_seconds(clip):
    """The sound's length as decoded: FFmpeg states no duration for a PCM stream in AVI."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"],
                         capture_output=True, check=True).stdout
    return len(raw) / 2 / 48000


def volume(clip):
    out = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", clip, "-vn", "-af", "volumedetect", "-f", "null",
                          "-"], capture_output=True, text=True).stderr
    for line in out.splitlines():
        if "max_volume:" in line:
            return float(line.split("max_volume:")[1].split()[0])
    raise AssertionError("volumedetect found no sound:\n" + out)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    require_tools("Xvfb", "xdotool", "ffmpeg", "ffprobe")
    camera = sys.argv[1]
    takes.TAKE_SECONDS = 5.0
    failures = []
    for name, (microphone, channels) in MICROPHONES.items():
        with tempfile.TemporaryDirectory(prefix="camera-sound-") as scratch:
            clip, took = takes.take(camera, CAMERA, scratch, extra_env={"CAMERA_TEST_MICROPHONE": microphone})
            streams = streams_of(clip)
            video = [s for s in streams if s["codec_type"] == "video"]
            audio = [s for s in streams if s["codec_type"] == "audio"]
            if len(video) != 1 or len(audio) != 1:
                failures.append(f"{name}: streams {streams}")
                continue
            sound = audio[0]
            heard = sound_seconds(clip)
            gap = abs(heard - float(video[0]["duration"]))
            loudest = volume(clip)
            print(f"{name}: took {took:.2f} s, picture {float(video[0]['duration']):.3f} s, sound "
                  f"{heard:.3f} s ({sound['codec_name']}, {sound['sample_rate']} Hz, "
                  f"{sound['channels']} ch), loudest {loudest:.1f} dB", flush=True)
            if (sound["codec_name"], sound["sample_rate"], sound["channels"]) != ("pcm_s16le", "48000", channels):
                failures.append(f"{name}: sound stream {sound}")
            if gap > 0.050:
                failures.append(f"{name}: sound and picture differ by {gap * 1000:.0f} ms")
            if loudest < -40:
                failures.append(f"{name}: the sound is silent ({loudest} dB)")
    with tempfile.TemporaryDirectory(prefix="camera-sound-") as scratch:
        clip, _ = takes.take(camera, CAMERA, scratch, extra_env={"CAMERA_TEST_MICROPHONE": NO_MICROPHONE})
        streams = streams_of(clip)
        data = open(clip, "rb").read()
        print(f"no microphone: {len(streams)} stream(s)", flush=True)
        if [s["codec_type"] for s in streams] != ["video"] or b"01wb" in data or b"auds" in data:
            failures.append(f"no microphone: streams {streams}")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
