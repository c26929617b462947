"""The real camera window under a private X server, for the end-to-end tests beside this file.

A WindowSession starts Xvfb, optionally a private session bus, and the camera with its
folders in a scratch directory; it finds the window, sends keys as a person would, quits
with Ctrl+Q and ends everything it started in reverse order.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def require_tools(*tools):
    """Skips the test when a program it runs is not installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            skip(tool + " is not installed")


def wait_for(what, probe, seconds=60.0):
    """The first true value of probe(), tried until `seconds` have passed. A probe that raises
    (a client call racing a change of what it looks at) counts as not yet."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            value = probe()
        except Exception as error:
            value, last_error = None, error
        else:
            last_error = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what + (f" ({last_error})" if last_error else ""))
        time.sleep(0.1)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


class WindowSession:
    """Xvfb, a session bus when asked for, and the camera; `close` ends them in reverse order.

    camera_spec: what CAMERA_TEST_CAMERA names (None: no camera device at all).
    session_bus: a private dbus-daemon; without it the camera runs with the bus disabled.
    sane_test_scanner: SANE's virtual test scanner as the one document scanner.
    """

    def __init__(self, camera, scratch, camera_spec="videotestsrc is-live=true pattern=ball",
                 session_bus=False, sane_test_scanner=False, extra_env=None):
        self.processes = []
        self.scratch = scratch
        try:
            self._start_display()
            bus_address = self._start_bus() if session_bus else "disabled:"
            env = dict(os.environ)
            for name in ("home", "data", "config", "dev", "Camera"):
                os.makedirs(os.path.join(scratch, name), exist_ok=True)
            if camera_spec is not None:
                open(os.path.join(scratch, "dev", "video0"), "w").close()
                env["CAMERA_TEST_CAMERA"] = camera_spec
            if sane_test_scanner:
                env["SANE_CONFIG_DIR"] = self._sane_test_config()
            env.update(HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
                       XDG_CONFIG_HOME=os.path.join(scratch, "config"), CAMERA_DIR=self.pictures,
                       CAMERA_TEST_DEVICE_DIR=os.path.join(scratch, "dev"), DBUS_SESSION_BUS_ADDRESS=bus_address)
            env.update(extra_env or {})
            self.log = open(os.path.join(scratch, "camera.log"), "w+")
            self.camera = self.start([camera], env=env, stdout=self.log, stderr=self.log)
        except BaseException:
            self.close()
            raise

    @property
    def pictures(self):
        return os.path.join(self.scratch, "Camera")

    def _start_display(self):
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as display_number:
            number = display_number.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        os.environ["DISPLAY"] = self.display

    def _start_bus(self):
        """A private session bus, which also starts the accessibility bus on demand."""
        bus = os.path.join(self.scratch, "bus")
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus])
        wait_for("the session bus", lambda: os.path.exists(bus), 10)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ.pop("NO_AT_BRIDGE", None)
        return os.environ["DBUS_SESSION_BUS_ADDRESS"]

    def _sane_test_config(self):
        folder = os.path.join(self.scratch, "sane")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "dll.conf"), "w") as dll:
            dll.write("test\n")
        with open(os.path.join(folder, "test.conf"), "w") as test:
            test.write("number_of_devices 1\nmode Gray\ndepth 8\nresolution 150.0\n"
                       "test-picture \"Color pattern\"\nbr_x 80.0\nbr_y 100.0\n")
        return folder

    def start(self, command, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def window(self, seconds=60):
        """The camera window's X id, once it is shown."""
        return wait_for("the window", lambda: xdotool("search", "--onlyvisible", "--name", "^Camera$").split(),
                        seconds)[0]

    def key(self, *keys):
        window = self.window()
        for key in keys:
            xdotool("key", "--window", window, key)

    def camera_output(self):
        self.log.seek(0)
        return self.log.read()

    def quit_camera(self, seconds=60):
        """Ctrl+Q, as a person would; the exit status of the camera, None if it did not end."""
        window = xdotool("search", "--onlyvisible", "--name", "^Camera$").split()
        if window:
            xdotool("key", "--window", window[0], "ctrl+q")
        try:
            return self.camera.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        """On the way out of a failed test, shows what the camera printed; then ends every process."""
        if kind is not None and getattr(self, "log", None):
            print("---- camera output ----\n" + self.camera_output())
        self.close()
        return False

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if getattr(self, "log", None):
            self.log.close()
