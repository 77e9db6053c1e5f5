#!/usr/bin/env python3
"""An overlay at rest: the whole process tree's CPU (host, web process, network
process) with the composer focused, after a 100-piece and after a 2,000-piece
answer, beside a bare WebKitGTK page of the same size with a focused textarea
(bare_page.cpp, a web process of its own), measured alternately in the same run.
For comparison, the bare program also shows a copy of the overlay (same style
sheet and elements, none of our scripts) with its textarea focused.

Each side is measured once it has come to rest (the overlay: the desktop's caret
blink timeout after the click on the composer, then until the answer's last
frames and collections are done, half a minute at most).

Targets: at most 1 % of one core, and at most 1.5 x the bare page (the clock
ticks in 1/100 s: a figure within one tick of the bare page's counts as equal).

Usage: idle_bench.py <build-dir>   (under scripts/test-env.sh)
Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

ANSWERS = (100, 2000)
SECONDS = float(os.environ.get("LUMVO_BENCH_IDLE_SECONDS", "15"))
ROUNDS = int(os.environ.get("LUMVO_BENCH_IDLE_ROUNDS", "2"))
# After the last key press the caret blinks for the desktop's blink timeout (10 s by
# default); then the tree is waited for to come to rest (see settle).
SETTLE = float(os.environ.get("LUMVO_BENCH_IDLE_SETTLE", "11"))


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


def overlay_at_rest(session):
    """The composer clicked (focus, and a press: the caret blinks anew), then the tree at rest."""
    session.page.click("[data-testid=composer-input]")
    settle(session.pid, SETTLE)
    return ps.tree_cpu_percent(session.pid, SECONDS)


def bare_at_rest(folder, page, size, settle_seconds=5):
    with ps.BarePage(folder, page, *size) as bare:
        focused = bare.script("const t = document.querySelector('textarea'); t.focus();"
                              " return document.activeElement === t && document.hasFocus()")
        if not focused:
            raise RuntimeError("the bare page's textarea did not take the focus")
        time.sleep(settle_seconds)
        return ps.tree_cpu_percent(bare.pid, SECONDS)


def main():
    ps.require(os.environ["LUMVO_BINARY"], ps.BARE_PAGE, ps.EXTENSIONS)
    verdicts = ps.Verdicts("idle")
    print("== idle overlay")
    tick = 100 / (ps.HZ * SECONDS)  # one clock tick over the measured time, in % of a core
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-idle-") as tmp:
        plain = ps.plain_textarea_page(tmp)
        for n, pieces in enumerate(ANSWERS):
            print(f"machine: {ps.machine_load()}")
            with ps.Session(ps.Backend(ps.words(pieces), 0)) as session:
                answer(session, pieces)
                size = session.page.script("return [innerWidth, innerHeight]")
                look = ps.look_line(session.page)
                snapshot = ps.overlay_snapshot(session.page, tmp, "overlay.html")
                ours, bare = [], []
                for _ in range(ROUNDS):
                    ours.append(overlay_at_rest(session))
                    bare.append(bare_at_rest(tmp, plain, size))
            same_look = bare_at_rest(tmp, snapshot, size, settle_seconds=10) if n == 0 else None
            mine, theirs = statistics.median(ours), statistics.median(bare)
            print(look)
            print(f"after a {pieces}-piece answer, window {size[0]} x {size[1]}, {SECONDS:.0f} s"
                  f" each, {ROUNDS} rounds: overlay {', '.join(f'{v:.2f}' for v in ours)} %,"
                  f" bare page {', '.join(f'{v:.2f}' for v in bare)} % of a core"
                  + (f"; the bare program with the overlay's look and elements, textarea"
                     f" focused: {same_look:.2f} %" if same_look is not None else ""))
            verdicts.check(f"idle after {pieces}", mine <= 1.0,
                           f"idle after a {pieces}-piece answer: whole tree {mine:.2f} % of a core"
                           " (target <= 1 %)")
            ratio = mine / theirs if theirs > 0 else (0.0 if mine <= tick else float("inf"))
            verdicts.check(f"idle ratio after {pieces}", mine <= max(1.5 * theirs, theirs + tick),
                           f"idle after a {pieces}-piece answer: overlay {mine:.2f} %, bare page"
                           f" with a focused textarea {theirs:.2f} %, ratio {ratio:.2f} x"
                           " (target <= 1.5 x)")
    verdicts.exit()


if __name__ == "__main__":
    main()
