#!/usr/bin/python3
"""The camera window as a screen reader sees it over AT-SPI.

Starts a private X server, a private session bus (which starts the accessibility bus
launcher and the registry on demand) and the real camera window, then looks at the window
through pyatspi: every control has a role and a label, toggled and expanded states are
reported, and pressing controls by their actions changes what the tree shows.

usage: accessibility_bus_test.py CAMERA_BINARY
Exits 77 (skipped) when a tool it needs is missing.
"""

import os
import sys
import tempfile
import time

from window_session import WindowSession, require_tools, skip, wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def only_unloaded_module_leaks(output):
    """Whether the leak checker's only complaints are about code that was unloaded before it
    looked: SANE's test backend loses a buffer now and then and is unloaded at sane_exit, so
    its leak has no name to suppress. Anything else still fails."""
    reports = output.split("leak of ")[1:]
    if "ERROR: LeakSanitizer" not in output or not reports or "ERROR: AddressSanitizer" in output:
        return False
    for report in reports:
        frames = [line.strip() for line in report.splitlines() if line.strip().startswith("#")]
        if len(frames) < 2 or "(<unknown module>)" not in frames[1]:
            return False
    print("note: tolerated a leak in an unloaded module (SANE's test backend)")
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    camera = os.path.abspath(sys.argv[1])
    require_tools("Xvfb", "dbus-daemon", "xdotool")
    if not os.access(LAUNCHER, os.X_OK):
        skip(LAUNCHER + " is missing (package at-spi2-core)")
    try:
        import gi  # noqa: F401
    except ImportError:
        skip("python3-gi is not installed")

    with tempfile.TemporaryDirectory(prefix="camera-atspi-") as scratch:
        with WindowSession(camera, scratch, session_bus=True, sane_test_scanner=True) as session:
            # pyatspi finds the accessibility bus through the session bus set above.
            try:
                import pyatspi
            except ImportError:
                skip("python3-pyatspi is not installed")
            check(pyatspi, session)
            status = session.quit_camera()
            if status != 0 and not only_unloaded_module_leaks(session.camera_output()):
                raise AssertionError(f"the camera ended with status {status}")
    print("ok")
    return 0


def check(pyatspi, session):
    def find_application():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == "Camera":
                return app
        return None

    app = wait_for("the camera on the accessibility bus", find_application, 60)
    assert app.getRole() == pyatspi.ROLE_APPLICATION, app.getRoleName()
    assert app.get_toolkit_name() == "zuvo-ui", app.get_toolkit_name()
    assert app.childCount == 1, app.childCount
    frame = app.getChildAtIndex(0)
    assert frame.getRole() == pyatspi.ROLE_FRAME and frame.name == "Camera", (frame.getRoleName(), frame.name)

    def states(node):
        return set(node.getState().getStates())

    def elements(node):
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None:
                continue
            yield child
            yield from elements(child)

    def dump():
        return "\n".join(f"  {e.getRoleName()}: {e.name!r} {sorted(pyatspi.stateToString(s) for s in states(e))}"
                         for e in elements(frame))

    try:
        steps(pyatspi, frame, elements, dump, states)
    except BaseException:
        print("---- the tree ----\n" + dump())
        raise


def steps(pyatspi, frame, elements, dump, states):
    def by_name(name):
        return next((e for e in elements(frame) if e.name == name), None)

    def press(node, action="click"):
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        assert action in names, (node.name, names)
        assert actions.doAction(names.index(action)), node.name

    roles = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON_MENU,
             pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_CANVAS}

    def every_control_is_described():
        # Tried again while the tree changes under the walk (an element dropped between being
        # listed and being asked answers with no name): every control of one settled tree counts.
        return wait_for("every control described", described_once, 30)

    def described_once():
        controls = list(elements(frame))
        assert controls, "no controls under the window"
        for control in controls:
            assert control.getRole() in roles, (control.name, control.getRoleName())
            assert control.name, ("a control without a label", control.getRoleName())
            if control.getRole() != pyatspi.ROLE_LIST:
                assert control.queryAction().nActions >= 1, control.name
                attributes = dict(a.split(":", 1) for a in control.getAttributes())
                assert attributes.get("id", "").startswith("camera."), (control.name, attributes)
            extents = control.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            assert extents.width > 0 and extents.height > 0, (control.name, extents)
        return controls

    # The Camera screen. Its resolution comes down to 720p first: the sanitized build paints
    # a 4K frame slowly, and a client's calls are answered between frames. The label follows.
    wait_for("the Camera screen's controls", lambda: by_name("Open Settings"))
    every_control_is_described()
    resolution = wait_for("the resolution switch", lambda: next(
        (e for e in elements(frame) if e.name.startswith("Change resolution, currently")), None))
    for value in ("4K", "1080p", "720p"):
        press(resolution)
        wait_for("the resolution " + value, lambda: resolution.name == "Change resolution, currently " + value)
    photo = wait_for("the photo mode switch", lambda: by_name("photo mode"))
    video = by_name("video mode")
    assert photo.getRole() == pyatspi.ROLE_TOGGLE_BUTTON, photo.getRoleName()
    assert pyatspi.STATE_CHECKED in states(photo) and pyatspi.STATE_CHECKED not in states(video)
    assert {pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE, pyatspi.STATE_SHOWING} <= states(photo)

    # Pressing by action does what a click does, and the tree follows.
    press(video)
    wait_for("video mode switched on", lambda: pyatspi.STATE_CHECKED in states(video))
    assert pyatspi.STATE_CHECKED not in states(photo)
    wait_for("the shutter to read Start recording", lambda: by_name("Start recording"))

    # The Scanner screen has no shutter (and, with a live camera, no image button either).
    press(by_name("Open Scan"))
    wait_for("the Scanner screen", lambda: by_name("Start recording") is None and by_name("Open Documents"))

    # A documents setting opens its choice list; the button says it is expanded.
    press(wait_for("the Documents tab", lambda: by_name("Open Documents")))
    setting = wait_for("the scan resolution setting",
                       lambda: next((e for e in elements(frame) if e.name.startswith("Choose scan resolution")), None))
    every_control_is_described()
    assert setting.getRole() == pyatspi.ROLE_PUSH_BUTTON_MENU, setting.getRoleName()
    assert {pyatspi.STATE_EXPANDABLE, pyatspi.STATE_ENABLED, pyatspi.STATE_HAS_POPUP} <= states(setting)
    assert pyatspi.STATE_EXPANDED not in states(setting)
    press(setting)
    wait_for("the setting to be expanded", lambda: pyatspi.STATE_EXPANDED in states(setting))
    choices = wait_for("the choice list", lambda: next((e for e in elements(frame)
                                                        if e.getRole() == pyatspi.ROLE_LIST), None))
    items = [choices.getChildAtIndex(i) for i in range(choices.childCount)]
    assert len(items) >= 2 and all(i.getRole() == pyatspi.ROLE_LIST_ITEM for i in items), [i.name for i in items]
    assert sum(pyatspi.STATE_SELECTED in states(i) for i in items) == 1, [i.name for i in items]
    every_control_is_described()

    # Choosing another value closes the list and the setting's label names it.
    other = next(i for i in items if pyatspi.STATE_SELECTED not in states(i))
    chosen = other.name
    press(other)
    wait_for("the list to close", lambda: not any(e.getRole() == pyatspi.ROLE_LIST for e in elements(frame)))
    assert pyatspi.STATE_EXPANDED not in states(setting)
    wait_for("the new value in the label", lambda: chosen in setting.name)

    # While a page is scanned the settings wait: they are reported insensitive, then
    # sensitive again. Seen as events, since the scan may be over before a look at the tree.
    from gi.repository import GLib
    changes = []

    def on_sensitive(event):
        try:
            changes.append((event.source.name, bool(event.detail1)))
        except Exception:  # the source may be gone by now
            pass

    pyatspi.Registry.registerEventListener(on_sensitive, "object:state-changed:sensitive")

    def pump(seconds):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            while GLib.MainContext.default().iteration(False):
                pass
            time.sleep(0.01)

    pump(0.5)  # the camera learns that someone listens
    press(wait_for("the scan button", lambda: by_name("Scan document page")))

    def scanned():
        pump(0.2)
        names = [e.name for e in elements(frame)]
        return by_name("Scan document page") and any(n.startswith("Rotate selected page") for n in names)

    wait_for("the scanned page", scanned, 60)
    pump(0.5)
    pyatspi.Registry.deregisterEventListener(on_sensitive, "object:state-changed:sensitive")
    resolution = [value for name, value in changes if name.startswith("Choose scan resolution")]
    assert resolution[:2] == [False, True], changes
    assert pyatspi.STATE_SENSITIVE in states(setting)


if __name__ == "__main__":
    sys.exit(main())
