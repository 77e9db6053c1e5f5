"""Windows and the pointer of an X server as the tests see them from outside
the program: the server's own geometry, windows found by exact name, XTest
motion. `env` picks another X server (XWayland's, say) than $DISPLAY."""
import ctypes
import re
import subprocess


def run(*cmd, env=None, timeout=20):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout).stdout


def window_id(title, env=None):
    """The window called exactly `title`: xdotool matches without regard to
    case, and the toolkit's hidden leader window is called "lumvo"."""
    for wid in run("xdotool", "search", "--name", f"^{title}$", env=env).split():
        if f'= "{title}"' in run("xprop", "-id", wid, "WM_NAME", env=env):
            return wid
    return None


def server_rect(wid, env=None):
    """(x, y, width, height) of the window as the X server has it."""
    info = run("xwininfo", "-id", wid, env=env)
    return tuple(int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def wm_states(wid, env=None):
    """The window's _NET_WM_STATE atoms, as the window manager keeps them."""
    out = run("xprop", "-id", wid, "_NET_WM_STATE", env=env)
    return set(re.findall(r"_NET_WM_STATE_\w+", out.partition("=")[2]))


def move_pointer(x, y):
    """Moves the pointer of $DISPLAY as a mouse would, with XTest motion: the
    page sees the hover, and watchers of raw motion see it too (a warp, as
    `xdotool mousemove` makes, produces none)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        xtst.XTestFakeMotionEvent(ctypes.c_void_p(display), -1, x, y, 0)
        xlib.XSync(ctypes.c_void_p(display), 0)
    finally:
        xlib.XCloseDisplay(ctypes.c_void_p(display))
