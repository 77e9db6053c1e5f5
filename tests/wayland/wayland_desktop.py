"""A Wayland desktop for whole-program tests, started from nothing and torn
down by pid: a compositor with XWayland and two outputs side by side, a
private session bus, Debian's real xdg-desktop-portal frontend in front of
our fake portal backend, and windows of known content.

The compositor is weston (its x11 backend, inside a private Xvfb whose XTest
input is the compositor's seat) or GNOME's mutter (headless, two virtual
monitors, its pointer driven through its remote-desktop interface).

Both take the first free X display for XWayland, so every test runs in a
private mount and network namespace (`in_private_namespace`): nothing they
start can meet another display of this machine.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NAMESPACE_MARK = "LUMVO_WAYLAND_NAMESPACE"
FAKE_PORTAL_NAME = "org.freedesktop.impl.portal.desktop.lumvotest"
OUTPUT_WIDTH, OUTPUT_HEIGHT = 1000, 700


def in_private_namespace():
    """Runs this script again inside a private mount and network namespace
    with a /tmp of its own and the loopback up; returns once inside."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        _private_tmp()
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    # --kill-child: whatever happens to this process, the namespace's
    # processes end with it.
    argv = ["unshare", "--mount", "--net", "--fork", "--kill-child", "--",
            sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
    os.execvpe("unshare", argv, env)


def _private_tmp():
    """Mounts an empty /tmp, keeping the checkout and the build visible where
    they lie under /tmp (a clone made there, say)."""
    keep = sorted({os.path.realpath(p) for p in (
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
        os.environ.get("LUMVO_BUILD_DIR", ""), os.path.dirname(os.environ.get("LUMVO_BINARY", "")))
        if p and os.path.realpath(p).startswith("/tmp/")})
    keep = [p for p in keep if not any(p != q and p.startswith(q + "/") for q in keep)]
    hold = None
    if keep:
        base = next(d for d in ("/dev/shm", "/run", "/var/tmp") if os.access(d, os.W_OK))
        hold = tempfile.mkdtemp(prefix="lumvo-tmp-", dir=base)
        subprocess.run(["mount", "--bind", "/tmp", hold], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    if hold:
        for path in keep:
            os.makedirs(path, exist_ok=True)
            subprocess.run(["mount", "--bind", os.path.join(hold, os.path.relpath(path, "/tmp")),
                            path], check=True)
        subprocess.run(["umount", "-l", hold], check=True)
        os.rmdir(hold)


def stop(proc, grace=5):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(fn, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = fn()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class WaylandDesktop:
    """compositor: "weston" or "mutter"; portal: start the portal frontend
    with our fake backend; shortcuts: whether the backend offers
    GlobalShortcuts (KDE's does, GNOME's not)."""

    def __init__(self, build_dir, compositor="weston", portal=True, shortcuts=True,
                 portal_args=()):
        self.build_dir = build_dir
        self.compositor = compositor
        self.tmp = tempfile.mkdtemp(prefix="lumvo-wayland-")
        self.procs = []
        self.env = {}
        self.pointer = None
        try:
            self._start(portal, shortcuts, list(portal_args))
        except BaseException:
            self.stop()
            raise

    # -- start-up ---------------------------------------------------------
    def _spawn(self, name, argv, env, stdout=None, stdin=subprocess.DEVNULL):
        log = open(os.path.join(self.tmp, f"{name}.log"), "ab")
        proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout or log, stderr=log,
                                cwd=self.tmp)
        log.close()
        self.procs.append(proc)
        return proc

    def log(self, name):
        try:
            with open(os.path.join(self.tmp, f"{name}.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _start(self, portal, shortcuts, portal_args):
        runtime = os.path.join(self.tmp, "runtime")
        home = os.path.join(self.tmp, "home")
        os.makedirs(runtime, mode=0o700)
        for d in ("", ".local/share", ".config", ".cache"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)  # the mode X servers expect, whatever the umask
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")}
        base.update(XDG_RUNTIME_DIR=runtime, HOME=home,
                    XDG_DATA_HOME=os.path.join(home, ".local/share"),
                    XDG_CONFIG_HOME=os.path.join(home, ".config"),
                    XDG_CACHE_HOME=os.path.join(home, ".cache"),
                    NO_AT_BRIDGE="1", GIO_USE_VFS="local")

        if self.compositor == "mutter":
            self._start_mutter(base, runtime)
        else:
            self._start_weston(base, runtime)
        self.shooter = ["weston-screenshooter"]
        if self.compositor == "mutter":
            # Mutter alone has no screenshot call (that is gnome-shell's): one
            # frame of its screen cast, through PipeWire, is the real pixels.
            self._spawn("pipewire", ["pipewire"], self.env)
            wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 20,
                     "PipeWire's socket")
            # The session manager links the frame's reader to mutter's stream.
            self._spawn("wireplumber", ["wireplumber"], self.env)
            self.shooter = [os.path.join(self.build_dir, "tests", "fakes",
                                         "lumvo-mutter-screenshot"),
                            str(2 * OUTPUT_WIDTH), str(OUTPUT_HEIGHT)]
        if not portal:
            return

        portals = os.path.join(self.tmp, "portals")
        os.makedirs(portals)
        interfaces = ["Screenshot", "Access"] + (["GlobalShortcuts"] if shortcuts else [])
        with open(os.path.join(portals, "lumvotest.portal"), "w") as f:
            f.write(f"[portal]\nDBusName={FAKE_PORTAL_NAME}\nInterfaces=" +
                    "".join(f"org.freedesktop.impl.portal.{i};" for i in interfaces) +
                    "\nUseIn=lumvotest\n")
        self.env.update(XDG_DESKTOP_PORTAL_DIR=portals, XDG_CURRENT_DESKTOP="lumvotest")
        self.calls_log = os.path.join(self.tmp, "portal-calls.log")
        fake = self._spawn("fake-portal", [
            os.path.join(self.build_dir, "tests", "fakes", "lumvo-fake-portal"),
            "--log", self.calls_log,
            # The real pixels of the compositor, taken with its own tool.
            "--screenshot-command", " ".join(self.shooter), *portal_args],
            self.env, stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        self.fake_stdin = fake.stdin
        if fake.stdout.readline().strip() != b"ready":
            raise AssertionError("the fake portal did not start: " + self.log("fake-portal"))
        self._spawn("permission-store", ["/usr/libexec/xdg-permission-store", "--replace"],
                    self.env)
        self._wait_for_name("org.freedesktop.impl.portal.PermissionStore")
        self._spawn("portal", ["/usr/libexec/xdg-desktop-portal"], self.env)
        self._wait_for_name("org.freedesktop.portal.Desktop")

    def _start_bus(self, env):
        bus_dir = os.path.join(self.tmp, "bus")
        os.makedirs(bus_dir)
        with open(os.path.join(self.tmp, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir))
        bus = self._spawn("dbus", ["dbus-daemon", f"--config-file={self.tmp}/bus.conf",
                                   "--nofork", "--nopidfile", "--print-address=1"],
                          env, stdout=subprocess.PIPE)
        return bus.stdout.readline().decode().strip()

    def _start_weston(self, base, runtime):
        # The seat: a private X server whose windows are weston's outputs.
        r, w = os.pipe()
        with open(os.path.join(self.tmp, "xvfb.log"), "wb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0",
                 f"{2 * OUTPUT_WIDTH + 200}x{OUTPUT_HEIGHT + 200}x24", "-nolisten", "tcp"],
                env=base, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
        self.procs.append(xvfb)
        os.close(w)
        with os.fdopen(r) as f:
            self.seat_display = ":" + f.readline().strip()

        weston_env = dict(base, DISPLAY=self.seat_display)
        self.weston = self._spawn("weston", [
            "weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--debug",
            f"--width={OUTPUT_WIDTH}", f"--height={OUTPUT_HEIGHT}", "--output-count=2",
            "--socket=lumvo-wayland", "--idle-time=0", "--no-config"], weston_env)
        wait_for(lambda: os.path.exists(os.path.join(runtime, "lumvo-wayland")), 20,
                 "weston's socket")
        display = wait_for(
            lambda: re.search(r"xserver listening on display (:\d+)", self.log("weston")), 20,
            "XWayland's display").group(1)
        self.env = dict(base, WAYLAND_DISPLAY="lumvo-wayland", DISPLAY=display,
                        XDG_SESSION_TYPE="wayland")
        # XWayland starts on the first X client; wait until it answers.
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True,
                                        timeout=20).returncode == 0, 30, "XWayland")
        self._place_outputs()

        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus(self.env)

    def _start_mutter(self, base, runtime):
        # Mutter serves its display, remote-desktop and screen-cast interfaces
        # on the session bus, so the bus comes first.
        base = dict(base, DBUS_SESSION_BUS_ADDRESS=self._start_bus(base))
        self.mutter = self._spawn("mutter", [
            "mutter", "--headless", "--wayland", "--wayland-display=lumvo-wayland",
            "--virtual-monitor", f"{OUTPUT_WIDTH}x{OUTPUT_HEIGHT}",
            "--virtual-monitor", f"{OUTPUT_WIDTH}x{OUTPUT_HEIGHT}"], base)
        wait_for(lambda: os.path.exists(os.path.join(runtime, "lumvo-wayland")), 30,
                 "mutter's socket")
        display = wait_for(
            lambda: re.search(r"Using public X11 display (:\d+)", self.log("mutter")), 30,
            "XWayland's display").group(1)
        # Mutter starts XWayland with a cookie of its own.
        cookie = wait_for(lambda: glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")), 20,
                          "XWayland's cookie")[0]
        self.env = dict(base, WAYLAND_DISPLAY="lumvo-wayland", DISPLAY=display,
                        XAUTHORITY=cookie, XDG_SESSION_TYPE="wayland")
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True,
                                        timeout=20).returncode == 0, 30, "XWayland")
        self.pointer = self._spawn(
            "remote-pointer", [os.path.join(self.build_dir, "tests", "fakes",
                                            "lumvo-remote-pointer")],
            self.env, stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        if self.pointer.stdout.readline().strip() != b"ready":
            raise AssertionError("no remote-desktop session: " + self.log("remote-pointer"))

    def _wait_for_name(self, name):
        def owned():
            r = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                 "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", name],
                env=self.env, capture_output=True, text=True, timeout=10)
            return "true" in r.stdout
        wait_for(owned, 20, name)

    def _place_outputs(self):
        """Weston's output windows side by side on the seat's screen, as the
        outputs lie side by side in the compositor, so that a point of the
        desktop is the same point of the seat."""
        seat = dict(self.env, DISPLAY=self.seat_display)

        def windows():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=seat, capture_output=True,
                                  text=True, timeout=10).stdout
            found = re.findall(r"(0x[0-9a-f]+) \"Weston Compositor - screen(\d+)\"", tree)
            return found if len(found) == 2 else None
        ids = wait_for(windows, 20, "weston's output windows")
        for wid, index in ids:
            subprocess.run(["xdotool", "windowmove", wid, str(int(index) * OUTPUT_WIDTH), "0"],
                           env=seat, check=True, timeout=10)
        self.output_windows = ids

    # -- use ----------------------------------------------------------------
    def known_window(self, backend="wayland", **options):
        """A window of tests/fakes/known_window.c; returns (process, reader of
        its lines). Waits until it has drawn."""
        argv = [os.path.join(self.build_dir, "tests", "fakes", "lumvo-known-window")]
        for key, value in options.items():
            argv += [f"--{key}", str(value)]
        env = dict(self.env, GDK_BACKEND=backend)
        proc = self._spawn(f"known-{backend}", argv, env, stdout=subprocess.PIPE,
                           stdin=subprocess.PIPE)
        line = proc.stdout.readline().strip()
        if line != b"ready":
            raise AssertionError(f"the {backend} window did not draw: " +
                                 self.log(f"known-{backend}"))
        os.set_blocking(proc.stdout.fileno(), False)
        return proc

    def portal_calls(self):
        try:
            with open(self.calls_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def press_shortcut(self, shortcut_id, release=True):
        """What the desktop sends when the user presses (and releases) a bound
        shortcut."""
        for method in ("Activate", "Deactivate") if release else ("Activate",):
            subprocess.run(["gdbus", "call", "--session", "--dest", FAKE_PORTAL_NAME,
                            "--object-path", "/org/lumvo/test",
                            "--method", f"org.lumvo.test.FakePortal.{method}", shortcut_id],
                           env=self.env, check=True, capture_output=True, timeout=10)

    def screenshot(self):
        """The compositor's own screenshot as a PNG file path."""
        shots = os.path.join(self.tmp, "shots")
        os.makedirs(shots, exist_ok=True)
        for old in os.listdir(shots):
            os.unlink(os.path.join(shots, old))
        subprocess.run(self.shooter, env=self.env, cwd=shots, check=True,
                       capture_output=True, timeout=20)
        return os.path.join(shots, os.listdir(shots)[0])

    def move_pointer(self, x, y):
        """The pointer to (x, y) of the desktop, through the compositor's own
        input, as the user's mouse would."""
        if self.pointer is None:
            self.seat("mousemove", str(x), str(y))
            return
        # Relative motion only (absolute motion needs a screen-cast stream):
        # to the top-left corner first. The compositor keeps the pointer on a
        # monitor, so go up, then left in steps that each land on one.
        self._pointer("move 0 -100000")
        for _ in range(2 * OUTPUT_WIDTH // 400 + 2):
            self._pointer("move -400 0")
        self._pointer(f"move {x} {y}")

    def click_at(self, x, y):
        """A left click at (x, y) of the desktop."""
        self.move_pointer(x, y)
        if self.pointer is None:
            self.seat("click", "1")
            return
        self._pointer("button 272 1")
        self._pointer("button 272 0")

    def _pointer(self, command):
        self.pointer.stdin.write(command.encode() + b"\n")
        self.pointer.stdin.flush()
        answer = self.pointer.stdout.readline().decode().strip()
        if answer != "ok":
            raise AssertionError(f"the compositor refused {command!r}: {answer}")

    def seat(self, *xdotool_args):
        """Pointer and keys through the compositor's seat (XTest on the seat's
        X server, which weston reads as its own input)."""
        subprocess.run(["xdotool", *xdotool_args], env=dict(self.env, DISPLAY=self.seat_display),
                       check=True, timeout=10)

    def stop(self):
        if getattr(self, "fake_stdin", None):
            try:
                self.fake_stdin.close()
            except OSError:
                pass
        for proc in reversed(self.procs):
            stop(proc)
        for proc in self.procs:
            for stream in (proc.stdout, proc.stdin):
                if stream:
                    try:
                        stream.close()
                    except OSError:
                        pass
        shutil.rmtree(self.tmp, ignore_errors=True)
