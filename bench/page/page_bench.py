#!/usr/bin/env python3
"""The page inside the real program, each figure beside a reference measured in
the same run:

1. navigation to the overlay's first paint, beside a bare one-component page in
   the bare two-window WebKitGTK program; and the script the overlay loads
   before its first frame beside the bare page's script, and the whole bundle's;
2. answers drawn as they stream, beside the bare program (bare_page.cpp, a web
   process of its own) showing a copy of the overlay (same style sheet, same
   elements, no scripts of ours) whose answer bubble gets each piece appended
   to its one text node with appendData, the list kept to its bottom:
   - at 50 pieces a second, as a model writes: the web process's CPU time per
     piece; of the overlay's animation frames while the answer comes, how many
     show more of it, also counted over the frames a piece had arrived before;
     how long after a piece reached the host it is in a frame (the first piece,
     and the median);
   - a burst of 20,000 pieces written without pauses: the longest the overlay
     goes without showing more of the answer.
   The sides alternate; figures are medians. Frames are counted by a probe the
   benchmark puts into each page (requestAnimationFrame, the answer's length at
   each frame); when a piece reaches the host is what the fake backend reports
   as it writes it (loopback, under a millisecond before the host reads it).

Usage: page_bench.py <build-dir>   (under scripts/test-env.sh)
LUMVO_BENCH_PAGE_ONLY=bundle: only part 1, first paint and script bytes.
Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import glob
import itertools
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
os.environ.setdefault("LUMVO_BINARY", os.path.join(BUILD, "src", "app", "lumvo"))
os.environ.setdefault("LUMVO_BUILD_DIR", BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e_support import (  # noqa: E402
    FakeBackend, KeyringLock, Program, clear_session_token, overlay_shown, store_session_token,
    wait_until)
import page_support as ps  # noqa: E402

PIECES = 20000
TOKEN = "bench-page-token"
PACED = int(os.environ.get("LUMVO_BENCH_PACED_PIECES", "300"))
PACE_MS = 20  # 50 pieces a second
ROUNDS = int(os.environ.get("LUMVO_BENCH_PAGE_ROUNDS", "3"))
# From Enter to the first piece at the host in the overlay (two history commands and the
# request to the fake backend): the bare page gets its first piece as long after its rows.
QUESTION_TO_PIECE = 0.1
BARE = os.path.join(BUILD, "bench", "startup", "lumvo_bench_bare_webkit")
PAGE_DIST = os.path.join(BUILD, "generated", "ui-dist")

FIRST_PAINT = """
const paints = performance.getEntriesByType('paint');
const first = paints.find(e => e.name === 'first-contentful-paint') ||
              paints.find(e => e.name === 'first-paint');
return first ? first.startTime : null;
"""

def bare_page(out):
    """The bare one-component page, built with the page's own Vite set-up."""
    ui = os.path.join(ROOT, "ui")
    subprocess.run([os.path.join(ui, "node_modules", ".bin", "vite"), "build", "bench/bare",
                    "--config", "bench/bare/vite.config.ts", "--outDir", out, "--emptyOutDir",
                    "--logLevel", "warn"], cwd=ui, check=True, timeout=120)
    return out


def script_bytes(folder):
    return sum(os.path.getsize(f) for f in glob.glob(os.path.join(folder, "assets", "*.js")))


# The scripts a page names (<script src>, <link rel=modulepreload>), and the static imports of
# a built chunk: `import{a as b}from"./x.js"`, `import"./x.js"`, `export{c}from"./x.js"`;
# a dynamic `import("./x.js")` is left out, it loads later if at all.
PAGE_SCRIPT = re.compile(r'<(?:script[^>]*\bsrc|link[^>]*\brel="modulepreload"[^>]*\bhref)="([^"]+)"')
STATIC_IMPORT = re.compile(r'\b(?:import|export)\s*(?:[\w$*{},\s]*?\bfrom\s*)?"(\.{0,2}/[^"]+\.js)"')


def first_frame_scripts(folder):
    """The scripts the overlay runs before its first frame: the page's own and all they
    import statically, as {path under the folder: bytes}."""
    with open(os.path.join(folder, "index.html")) as f:
        todo = ["/" + p.lstrip("/") for p in PAGE_SCRIPT.findall(f.read())]
    seen = {}
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        with open(os.path.join(folder, path.lstrip("/"))) as f:
            code = f.read()
        seen[path] = len(code.encode())
        base = os.path.dirname(path)
        todo += [os.path.normpath(os.path.join(base, p)) for p in STATIC_IMPORT.findall(code)]
    return seen


def bare_first_paint(page_dir):
    """The bare program's "paint <ms>" line, then the program ended by its pid."""
    env = dict(os.environ, LUMVO_BENCH_PAINT="1")
    proc = subprocess.Popen([BARE, page_dir], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            line = proc.stdout.readline().decode()
            if not line:
                break
            if line.startswith("paint "):
                return float(line.split()[1])
        raise RuntimeError("the bare program reported no paint")
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        proc.stdout.close()


# One answer through the overlay: the chat cleared, the question typed and sent, every
# piece shown. The web process's CPU time from Enter to the frame with the whole answer.
SEND = """
document.querySelector('[aria-label="Clear chat"]').click();
const input = document.querySelector('[data-testid=composer-input]');
input.focus();
input.value = 'stream please';
input.dispatchEvent(new Event('input', {bubbles: true}));
"""
ENTER_KEY = ("document.querySelector('[data-testid=composer-input]').dispatchEvent("
             "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")


def overlay_answer(session, pieces):
    page, backend = session.page, session.backend
    page.use("main")
    page.script(SEND)
    time.sleep(1.5)  # the cleared chat drawn and fitted
    page.script(ps.FRAME_PROBE + ps.PROGRAM_ARRIVALS)
    backend.sent.clear()
    web = ps.web_process(session.pid)
    cpu = ps.cpu_seconds([web])
    page.script(ENTER_KEY)
    lengths = ps.cumulative(ps.words(pieces))
    wait_until(lambda: len(backend.sent) >= pieces, 600, 0.2, what="the answer written")
    wait_until(lambda: page.script(
        "const p = window.__probe; return p.lens.length && p.lens[p.lens.length - 1] >= arguments[0]",
        lengths[-1]), 600, 0.2, what="the whole answer on screen")
    cpu = ps.cpu_seconds([web]) - cpu
    page.script("window.__probe.stop = true")
    probe = page.script("return window.__probe")
    sent = [t for i, t in sorted(backend.sent) if i < pieces]
    bubbles = page.script("return document.querySelectorAll('.bubble.assistant').length")
    figures = ps.frame_figures(probe, sent, lengths, bubbles)
    figures["cpu_ms"] = 1000 * cpu / pieces
    return figures


def bare_answer(bare, pieces, interval_ms):
    bare.script("return window.clearRows()")
    time.sleep(1.5)  # as the overlay's cleared chat
    bare.script(ps.FRAME_PROBE + "return window.startAnswer();")
    time.sleep(QUESTION_TO_PIECE)
    web = ps.web_process(bare.pid)
    cpu = ps.cpu_seconds([web])
    first, _ = bare.stream(pieces, interval_ms)
    lengths = list(itertools.accumulate(len(f" w{i % 100}") for i in range(pieces)))
    wait_until(lambda: bare.script(
        f"const p = window.__probe; return p.lens[p.lens.length - 1] >= {lengths[-1]}"), 600, 0.2,
        what="the whole answer in the bare page")
    cpu = ps.cpu_seconds([web]) - cpu
    probe = bare.script("window.__probe.stop = true; return window.__probe")
    sent = [first] + probe["arrivals"][1:]
    bubbles = bare.script("return document.querySelectorAll('.bubble.assistant').length")
    figures = ps.frame_figures(probe, sent, lengths, bubbles)
    figures["cpu_ms"] = 1000 * cpu / pieces
    return figures


def stream_part(pieces, interval_ms, rounds, tmp):
    """`rounds` answers through the overlay and as many in the bare page, alternately."""
    backend = ps.Backend(ps.words(pieces), interval_ms, report=True)
    ours, bare_runs = [], []
    with ps.Session(backend) as session:
        overlay_answer(session, pieces)  # warm-up, and the overlay as it looks with an answer
        look = ps.look_line(session.page)
        size = session.page.script("return [innerWidth, innerHeight]")
        name = ps.overlay_snapshot(session.page, tmp, "overlay.html")
        with ps.BarePage(tmp, name, *size) as bare:
            if not bare.script(ps.BARE_ANSWER):
                raise RuntimeError("the overlay's copy has no question and answer rows")
            bare_answer(bare, min(pieces, 100), interval_ms)  # warm-up
            for _ in range(rounds):
                ours.append(overlay_answer(session, pieces))
                bare_runs.append(bare_answer(bare, pieces, interval_ms))
    return ours, bare_runs, look, size


def med(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def stream_report(verdicts, tmp):
    print(f"machine: {ps.machine_load()}")
    ours, bare, look, size = stream_part(PACED, PACE_MS, ROUNDS, tmp)
    print(look)
    print(f"paced stream: {PACED} pieces at {1000 // PACE_MS} a second, {ROUNDS} answers a side,"
          f" window {size[0]} x {size[1]}")
    for label, runs in (("overlay", ours), ("bare page, same look", bare)):
        r = runs
        print(f"  {label}: {med(r, 'frames'):.0f} frames in {med(r, 'stream_ms'):.0f} ms,"
              f" {med(r, 'grew'):.0f} with more of the answer;"
              f" {med(r, 'after_grew'):.0f} of the {med(r, 'after_piece'):.0f} frames a piece had"
              f" arrived before; a piece on screen {ps.fmt(med(r, 'median_ms'), 0)} ms after it"
              f" reached the host (median), the first {ps.fmt(med(r, 'first_ms'), 0)} ms;"
              f" web process {med(r, 'cpu_ms'):.2f} ms CPU a piece")
    shown = [r["grew"] / r["frames"] for r in ours if r["frames"]]
    after = [r["after_grew"] / r["after_piece"] for r in ours if r["after_piece"]]
    share = statistics.median(shown) if shown else 0
    share_after = statistics.median(after) if after else 0
    verdicts.check("frames with new text", share_after >= 0.9,
                   f"paced stream: frames with more of the answer, overlay {100 * share:.0f} % of"
                   f" all its frames, {100 * share_after:.0f} % of those a piece had arrived"
                   " before (target >= 90 %)")
    first = med(ours, "first_ms")
    verdicts.check("first text", first is not None and first <= 50,
                   f"paced stream: first text on screen {ps.fmt(first, 0)} ms after its piece"
                   " reached the host (target <= 50 ms)")
    mine, theirs = med(ours, "cpu_ms"), med(bare, "cpu_ms")
    ratio = mine / theirs if theirs else float("inf")
    verdicts.check("CPU a piece", ratio <= 2,
                   f"paced stream: web process CPU a piece, overlay {mine:.2f} ms, bare page with"
                   f" appendData and the same look {theirs:.2f} ms, ratio {ratio:.2f} x"
                   " (target <= 2 x)")

    print(f"machine: {ps.machine_load()}")
    ours, bare, _, _ = stream_part(PIECES, 0, 1, tmp)
    o, b = ours[0], bare[0]
    print(f"burst: {PIECES} pieces written without pauses; overlay {o['frames']} frames in"
          f" {o['stream_ms']:.0f} ms, {o['grew']} with more of the answer; bare page, same look:"
          f" {b['frames']} frames in {b['stream_ms']:.0f} ms, {b['grew']} with more of it, longest"
          f" without new text {ps.fmt(b['max_gap_ms'], 0)} ms")
    gap = o["max_gap_ms"]
    verdicts.check("burst frames", gap is not None and gap <= 250,
                   f"burst: longest the overlay went without showing more of the answer"
                   f" {ps.fmt(gap, 0)} ms (target <= 250 ms)")


def main():
    bundle_only = os.environ.get("LUMVO_BENCH_PAGE_ONLY") == "bundle"
    for path in (os.environ["LUMVO_BINARY"], BARE, PAGE_DIST, ps.BARE_PAGE):
        if not os.path.exists(path):
            sys.exit(f"page_bench: {path} is missing; build lumvo, lumvo-fake-backend,"
                     " lumvo_bench_bare_webkit and lumvo_bench_bare_page first")
    verdicts = ps.Verdicts("page")
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-bare-page-") as tmp:
        bare_dir = bare_page(tmp)
        ours_js, bare_js = script_bytes(PAGE_DIST), script_bytes(bare_dir)
        first_js = first_frame_scripts(PAGE_DIST)

        bare_first_paint(bare_dir)  # warm-up: libraries and caches as warm as the program's
        lock = KeyringLock()
        backend = program = None
        try:
            store_session_token(TOKEN)
            backend = FakeBackend("--token", TOKEN, "--require-token")
            program = Program(backend.url)
            page = program.start()
            paint = wait_until(lambda: page.script(FIRST_PAINT), 30, what="the overlay's first paint")
            wait_until(lambda: overlay_shown(page), 30, what="the overlay")
        finally:
            try:
                if program:
                    program.stop()
                if backend:
                    backend.stop()
                clear_session_token()
            finally:
                lock.release()
        bare_paint = bare_first_paint(bare_dir)

    print("== page")
    print(f"first paint: overlay {paint:.1f} ms, bare page {bare_paint:.1f} ms,"
          f" ratio {paint / bare_paint:.2f} x")
    first = sum(first_js.values())
    files = sorted(glob.glob(os.path.join(PAGE_DIST, "assets", "*.js")))
    print(f"bundle: the overlay's script before its first frame {first} B"
          f" ({', '.join(os.path.basename(p) for p in sorted(first_js))}), bare page {bare_js} B,"
          f" ratio {first / bare_js:.2f} x (target <= 1.5 x)")
    print(f"bundle: all script {ours_js} B in {len(files)} files"
          f" ({', '.join(f'{os.path.basename(p)} {os.path.getsize(p)} B' for p in files)}),"
          f" ratio {ours_js / bare_js:.2f} x; under 150 KB: {ours_js < 150 * 1024}")
    if bundle_only:
        return
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-page-look-") as tmp:
        stream_report(verdicts, tmp)
    verdicts.exit()


if __name__ == "__main__":
    main()
