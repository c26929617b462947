#!/usr/bin/python3
"""Takes with and without sound in the real window, under a private Xvfb.

1. The CPU a take costs (the whole process, from the press that starts it to the clip on
   disk), with the microphone stand-in recording and with no microphone, in the same run.
2. Sound against picture over a whole take (30 s, the clip's limit): the webcam stand-in
   flashes a white frame and the microphone stand-in beeps at every 1.01 s of the same
   clock, so in the clip each beep should start where its white frame shows. The offsets
   are measured from the file, with FFmpeg decoding it.

usage: sound_bench.py CAMERA_BINARY [SECONDS]
"""

import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Not a multiple of the frame period, so that the white frames fall at every phase of it and
# the rounding of a frame to its 1/30 s averages out over the take.
CAMERA = "camerawebcamsrc model=uvc-1080p flash-every=1010"
BEEPS = "camerabeepsrc beep-every=1010"
NO_MICROPHONE = "pulsesrc server=unix:/nonexistent/pulse"


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def take(camera, microphone, seconds, scratch):
    """Records `seconds` (or up to the clip's limit); returns the clip and the CPU it cost."""
    for name in ("home", "data", "config", "dev", "Camera"):
        os.makedirs(os.path.join(scratch, name), exist_ok=True)
    open(os.path.join(scratch, "dev", "video0"), "w").close()
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as number:
        display = ":" + number.readline().strip()
    os.environ["DISPLAY"] = display  # for xdotool
    env = dict(os.environ, DISPLAY=display, HOME=os.path.join(scratch, "home"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               CAMERA_DIR=os.path.join(scratch, "Camera"), CAMERA_TEST_DEVICE_DIR=os.path.join(scratch, "dev"),
               CAMERA_TEST_CAMERA=camera, CAMERA_TEST_MICROPHONE=microphone, DBUS_SESSION_BUS_ADDRESS="disabled:")
    log = open(os.path.join(scratch, "camera.log"), "w")
    app = subprocess.Popen([camera_binary], env=env, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 60
        window = []
        while not window and time.monotonic() < deadline:
            time.sleep(0.2)
            window = xdotool("search", "--onlyvisible", "--name", "^Camera$").split()
        if not window:
            raise RuntimeError("no window:\n" + open(os.path.join(scratch, "camera.log")).read())
        xdotool("key", "--window", window[0], "2")
        time.sleep(4)
        before = cpu_seconds(app.pid)
        xdotool("key", "--window", window[0], "space")
        time.sleep(seconds)
        if seconds < 30:
            xdotool("key", "--window", window[0], "space")
        clips = []
        deadline = time.monotonic() + 90
        while not clips and time.monotonic() < deadline:
            time.sleep(0.1)
            clips = glob.glob(os.path.join(scratch, "Camera", "**", "VID_*.avi"), recursive=True)
        cpu = cpu_seconds(app.pid) - before
        xdotool("key", "--window", window[0], "ctrl+q")
        app.wait(30)
        return clips[0], cpu
    finally:
        for process in (app, xvfb):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                process.wait(10)


def flashes(clip):
    """Times of the white frames, as played at 30 fps."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-vf", "fps=30,scale=16:16", "-pix_fmt", "gray",
                          "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    means = [sum(raw[i:i + 256]) / 256 for i in range(0, len(raw), 256)]
    return [i / 30 for i, mean in enumerate(means) if mean > 200 and (i == 0 or means[i - 1] <= 200)]


def beeps(clip):
    """Times where a beep starts: a loud sample after at least half a second of silence."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-vn", "-ac", "1", "-f", "s16le", "-"],
                         capture_output=True, check=True).stdout
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)
    onsets = []
    quiet = 48000
    for i, sample in enumerate(samples):
        if abs(sample) > 8000:
            if quiet >= 24000:
                onsets.append(i / 48000)
            quiet = 0
        else:
            quiet += 1
    return onsets, len(samples) / 48000


def main():
    global camera_binary
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    camera_binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    with tempfile.TemporaryDirectory(prefix="camera-sound-bench-") as scratch:
        silent, silent_cpu = take(CAMERA, NO_MICROPHONE, 10, os.path.join(scratch, "silent"))
        loud, loud_cpu = take(CAMERA, BEEPS, 10, os.path.join(scratch, "sound"))
        print(f"10 s take, CPU: {silent_cpu:.2f} s without sound, {loud_cpu:.2f} s with sound "
              f"(x{loud_cpu / silent_cpu:.2f}, +{(loud_cpu - silent_cpu) * 100 / 10:.1f} % of one core)")
        clip, _ = take(CAMERA, BEEPS, seconds, os.path.join(scratch, "sync"))
        white = flashes(clip)
        onsets, sound_length = beeps(clip)
        picture_length = float(subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of",
             "csv=p=0", clip], capture_output=True, text=True, check=True).stdout)
        offsets = []
        for flash in white:
            nearest = min(onsets, key=lambda onset: abs(onset - flash), default=None)
            if nearest is not None and abs(nearest - flash) < 0.5:
                offsets.append(nearest - flash)
        print(f"{picture_length:.2f} s take: sound {sound_length:.3f} s, picture {picture_length:.3f} s; "
              f"{len(white)} white frames, {len(onsets)} beeps, {len(offsets)} paired")
        if offsets:
            mean = sum(offsets) / len(offsets)
            first = offsets[: len(offsets) // 2] or offsets
            last = offsets[len(offsets) // 2:] or offsets
            print(f"sound after picture: mean {mean * 1000:+.1f} ms, worst {max(offsets, key=abs) * 1000:+.1f} ms, "
                  f"first half {sum(first) / len(first) * 1000:+.1f} ms, "
                  f"second half {sum(last) / len(last) * 1000:+.1f} ms (a frame is 33.3 ms)")
            print("each, ms: " + " ".join(f"{offset * 1000:+.0f}" for offset in offsets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
