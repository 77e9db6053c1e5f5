#!/usr/bin/env python3
"""An overlay at rest: the whole process tree's CPU (host, web process, network
process) with the composer focused, after a 100-piece and after a 2,000-piece
answer, beside a bare WebKitGTK page of the same size with a focused textarea
(bare_page.cpp, a web process of its own), measured alternately in the same run.
For comparison, the bare program also shows a copy of the overlay (same style
sheet and elements, none of our scripts) with its textarea focused.

The overlay's window is given the input focus by the window manager and the
composer is clicked with the pointer and typed in (xdotool); both the overlay and the bare pages
must then have the focus, or the caret would not be drawn at all. Two figures a side:
 - while the caret blinks (the first seconds after the click, within the
   desktop's blink timeout; the bare pages with blinking on), reported;
 - at rest, the target: the overlay once the blink timeout has passed and the
   answer's last frames and collections are done (half a minute at most), the
   bare page with blinking switched off before its textarea takes the focus.

Targets: at most 1 % of one core, and at most 1.5 x the bare page. CPU is the
scheduler's run time of every thread (nanoseconds): a tree at rest runs well
under one clock tick a second.

Usage: idle_bench.py <build-dir>   (under scripts/test-env.sh)
Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
# tests/e2e is on the path: page_support put it there.
import x_windows  # noqa: E402

ANSWERS = (100, 2000)
# A whole number of the engine's 5 s memory-pressure polls, which both sides run.
SECONDS = float(os.environ.get("LUMVO_BENCH_IDLE_SECONDS", "20"))
ROUNDS = int(os.environ.get("LUMVO_BENCH_IDLE_ROUNDS", "3"))
# At rest means this long after the last key press (the overlay) or the textarea taking
# the focus (the bare page), and then quiet (see settle). The caret blinks for the
# desktop's blink timeout (10 s by default); what a key press or a page load sets off
# afterwards (the engine's collections and memory release, the stores' writes) is over
# by about 25 s: measured from 11 s on, the overlay read 3 x the bare page, and from
# 30 s on both read the engine's own pressure polls alone.
SETTLE = float(os.environ.get("LUMVO_BENCH_IDLE_SETTLE", "30"))
# The blinking caret is measured from 1 s after the click, inside the timeout.
BLINKING = 7
FOCUSED = ("const t = document.querySelector(arguments[0]);"
           " return document.activeElement === t && document.hasFocus()")


def answer(session, pieces):
    page = session.page
    page.use("main")
    page.script("document.querySelector('[aria-label=\"Clear chat\"]').click()")
    page.send_keys("[data-testid=composer-input]", "a question" + ps.e2e_support.ENTER)
    total = ps.cumulative(ps.words(pieces))[-1]
    ps.e2e_support.wait_until(lambda: page.script(
        "const b = document.querySelectorAll('.bubble.assistant');"
        "return b.length === 1 && b[0].textContent.length >= arguments[0]", total),
        120, 0.2, what="the whole answer")
    # The window fitted to the answer: the same height twice, a second apart.
    heights = []
    ps.e2e_support.wait_until(
        lambda: heights.append(page.script("return innerHeight")) or
        (len(heights) > 1 and heights[-1] == heights[-2] and heights[-1] >= 512),
        60, 1.0, what="the overlay fitted to the answer")


def settle(root, least):
    """Waits `least` seconds, then until the tree's CPU has stayed under 2 % of a core for
    two seconds running (the answer's last frames drawn, its garbage collected), for at
    most half a minute more: what still runs after that is measured."""
    time.sleep(least)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and ps.tree_cpu_percent(root, 2) > 2:
        pass


def window_id(title):
    """The X window with exactly this name, once it is there."""
    return ps.e2e_support.wait_until(lambda: x_windows.window_id(title), 30, 0.5,
                                     what=f"the window called {title!r}")


def overlay_idle(session):
    """The overlay's window given the focus and the composer clicked with the pointer (a real
    press: the caret blinks anew); the tree while the caret blinks, then at rest."""
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                              timeout=20).stdout

    wid = window_id("Lumvo")
    xdotool("windowactivate", "--sync", wid)
    where = dict(line.split("=", 1) for line in
                 xdotool("getwindowgeometry", "--shell", wid).split())
    x, y = session.page.script(
        "const r = document.querySelector('[data-testid=composer-input]').getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
    xdotool("mousemove", "--sync", str(int(where["X"]) + x), str(int(where["Y"]) + y), "click", "1")
    if not session.page.script(FOCUSED, "[data-testid=composer-input]"):
        raise RuntimeError("the overlay's composer did not take the focus")
    # A key typed and taken back moves the caret, which starts it blinking
    # again as typing does (a click where the caret already stands leaves a
    # caret stopped by the blink timeout as it is).
    xdotool("type", "--delay", "40", "x")
    xdotool("key", "BackSpace")
    time.sleep(1)
    blinking = ps.tree_cpu_percent(session.pid, BLINKING)
    settle(session.pid, SETTLE - 1 - BLINKING)
    return blinking, ps.tree_cpu_percent(session.pid, SECONDS)


def bare_idle(folder, page, size):
    """The bare page with its textarea focused: while the caret blinks, then in a bare page
    of its own whose caret never blinks, come to rest as the overlay is (its start-up's
    collections done). (Switched off while a caret blinks, the engine keeps drawing frames
    until the caret moves: that is not the page at rest.)"""
    def focused(bare):
        bare.script("document.querySelector('textarea').focus(); return 1")
        if not bare.script(FOCUSED.replace("arguments[0]", "'textarea'")):
            raise RuntimeError("the bare page's textarea did not take the focus")

    with ps.BarePage(folder, page, *size) as bare:
        focused(bare)
        time.sleep(1)
        blinking = ps.tree_cpu_percent(bare.pid, BLINKING)
    with ps.BarePage(folder, page, *size) as bare:
        bare.blink(False)
        focused(bare)
        settle(bare.pid, SETTLE)
        return blinking, ps.tree_cpu_percent(bare.pid, SECONDS)


def figures(values):
    return ", ".join(f"{v:.3f}" for v in values)


def main():
    ps.require(os.environ["LUMVO_BINARY"], ps.BARE_PAGE, ps.EXTENSIONS)
    verdicts = ps.Verdicts("idle")
    print("== idle overlay")
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-idle-") as tmp:
        plain = ps.plain_textarea_page(tmp)
        for pieces in ANSWERS:
            print(f"machine: {ps.machine_load()}")
            with ps.Session(ps.Backend(ps.words(pieces), 0)) as session:
                answer(session, pieces)
                size = session.page.script("return [innerWidth, innerHeight]")
                look = ps.look_line(session.page)
                snapshot = ps.overlay_snapshot(session.page, tmp, "overlay.html")
                ours, bare = [], []
                for _ in range(ROUNDS):
                    ours.append(overlay_idle(session))
                    bare.append(bare_idle(tmp, plain, size))
            same_look = bare_idle(tmp, snapshot, size)
            print(look)
            print(f"after a {pieces}-piece answer, window {size[0]} x {size[1]}, {ROUNDS} rounds,"
                  " % of a core:")
            print(f"  caret blinking ({BLINKING} s): overlay {figures(b for b, _ in ours)}, bare page"
                  f" {figures(b for b, _ in bare)}, bare program with the overlay's look and"
                  f" elements {same_look[0]:.2f}")
            print(f"  at rest ({SECONDS:.0f} s): overlay {figures(r for _, r in ours)}, bare page"
                  f" {figures(r for _, r in bare)}, bare program with the overlay's look and"
                  f" elements {same_look[1]:.3f}")
            blink_mine = statistics.median(b for b, _ in ours)
            blink_plain = statistics.median(b for b, _ in bare)
            print(f"idle after a {pieces}-piece answer, caret blinking: overlay {blink_mine:.2f} %,"
                  f" bare page {blink_plain:.2f} % ({blink_mine / blink_plain:.1f} x),"
                  f" the overlay's look in the bare program {same_look[0]:.2f} %"
                  f" ({blink_mine / same_look[0]:.2f} x) (reported, no target)")
            mine = statistics.median(r for _, r in ours)
            theirs = statistics.median(r for _, r in bare)
            verdicts.check(f"idle after {pieces}", mine <= 1.0,
                           f"idle after a {pieces}-piece answer: whole tree {mine:.3f} % of a core"
                           " (target <= 1 %)")
            ratio = mine / theirs if theirs > 0 else float("inf")
            verdicts.check(f"idle ratio after {pieces}", ratio <= 1.5,
                           f"idle after a {pieces}-piece answer: overlay {mine:.3f} %, bare page"
                           f" with a focused textarea {theirs:.3f} %, ratio {ratio:.2f} x"
                           " (target <= 1.5 x)")
    verdicts.exit()


if __name__ == "__main__":
    main()
