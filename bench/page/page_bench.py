#!/usr/bin/env python3
"""The page inside the real program, each figure beside a reference measured in
the same run:

1. navigation to the overlay's first paint, beside a bare one-component page in
   the bare two-window WebKitGTK program; and the script the overlay loads
   before its first frame beside the bare page's script, and the whole bundle's;
2. a streamed answer of 20,000 pieces written by the fake backend without
   pauses: the overlay's main-thread time per piece beside a listener that
   appends each piece to one text node in the settings window (which gets the
   same broadcast), and the overlay's re-fits per animation frame.

Usage: page_bench.py <build-dir>   (under scripts/test-env.sh)
LUMVO_BENCH_PAGE_ONLY=bundle: only part 1, first paint and script bytes.
Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import glob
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
    ENTER, FakeBackend, KeyringLock, Program, clear_session_token, overlay_shown,
    store_session_token, wait_until)

PIECES = 20000
TOKEN = "bench-page-token"
BARE = os.path.join(BUILD, "bench", "startup", "lumvo_bench_bare_webkit")
PAGE_DIST = os.path.join(BUILD, "generated", "ui-dist")

FIRST_PAINT = """
const paints = performance.getEntriesByType('paint');
const first = paints.find(e => e.name === 'first-contentful-paint') ||
              paints.find(e => e.name === 'first-paint');
return first ? first.startTime : null;
"""

# Runs after the page's own "ai-chunk" listener (listeners run in the order they
# were registered) and takes the time in a microtask queued after the page's, so
# that the render the page defers to a microtask counts as the page's. Times are Date.now(): one clock for both windows (each page's
# performance clock is rounded from an origin of its own, up to 1 ms apart).
RECORD_PIECES = """
window.__bench = {times: new Float64Array(arguments[0]), count: 0};
const bench = window.__bench;
window.__lumvo.listen('ai-chunk', () => {
  if (bench.count >= bench.times.length) return;
  const i = bench.count++;
  queueMicrotask(() => { bench.times[i] = Date.now(); });
});
"""

# The reference: the least a page can do with a piece, appending it to one text node.
BARE_LISTENER = """
const node = document.createTextNode('');
const box = document.createElement('div');
box.style.cssText = 'white-space:pre-wrap;overflow-wrap:anywhere';
box.appendChild(node);
document.body.appendChild(box);
window.__lumvo.listen('ai-chunk', p => { node.data += p.content; });
"""

# Re-fits: the page's "lumvo:fit" marks, seen by an observer as the page clears them.
COUNT_FITS = """
const seen = window.__fits = [];
const offset = Date.now() - performance.now();
new PerformanceObserver(list => {
  for (const e of list.getEntries())
    if (e.name === 'lumvo:fit') seen.push(offset + e.startTime);
}).observe({entryTypes: ['mark']});
"""

COUNT_FRAMES = """
const frames = window.__frames = [];
const tick = () => {
  frames.push(Date.now());
  if (!window.__framesStop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

READ_TIMES = "return Array.from(window.__bench.times.subarray(0, window.__bench.count))"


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


# The pages' clock ticks in whole milliseconds, so one gap between pieces reads
# 0 or 1 ms: the cost per piece is the mean over the pieces that came back to
# back (a quantised span is right on average), leaving out the cycles that held
# a stall (a frame, a collection, a pause in the stream) of STALL_MS or more.
STALL_MS = 3


def back_to_back(times):
    return [i for i in range(len(times) - 1) if times[i + 1] - times[i] < STALL_MS]


def mean_gap(times):
    kept = back_to_back(times)
    return sum(times[i + 1] - times[i] for i in kept) / max(1, len(kept))


def interleaved(first, second):
    """True when every piece reached `first` and then `second` before the next
    reached `first`: both pages share one main thread, taking turns."""
    n = min(len(first), len(second))
    inside = sum(1 for i in range(n - 1) if first[i] <= second[i] <= first[i + 1])
    return n > 1 and inside >= 0.95 * (n - 1)


def per_piece(main, ref):
    """The main-thread time per piece of each page, in ms.

    On a thread of its own, a page's gap between consecutive pieces is its cost
    per piece. When both pages share one thread (related views share one web
    process), each gap holds both pages' work; the host hands every piece to the
    overlay and then to the settings window, so each page's share is the span
    from the end of the other page's work to the end of its own: the overlay's
    from the reference's piece i to its piece i+1, the reference's from the
    overlay's piece i to its own piece i."""
    if interleaved(main, ref):
        kept = [i for i in back_to_back(main) if i + 1 < len(ref)]
        mine = sum(main[i + 1] - ref[i] for i in kept) / max(1, len(kept))
        theirs = sum(ref[i] - main[i] for i in kept) / max(1, len(kept))
        return mine, theirs, "one shared main thread", len(kept)
    return mean_gap(main), mean_gap(ref), "separate main threads", len(back_to_back(main))


def stream_figures(page):
    page.use("settings")
    page.script(BARE_LISTENER)
    page.script(RECORD_PIECES, PIECES)
    page.script(COUNT_FRAMES)
    page.use("main")
    page.script(RECORD_PIECES, PIECES)
    page.script(COUNT_FITS)
    page.script(COUNT_FRAMES)
    sent = page.script("return Date.now()")
    page.send_keys("[data-testid=composer-input]", "stream please" + ENTER)
    wait_until(lambda: page.script("return window.__bench.count") >= PIECES, 90, 0.5,
               what=f"{PIECES} pieces in the overlay")
    main = page.script(READ_TIMES)
    # Past the last piece, wait for the overlay's next frame (the observer has
    # had every mark by then) and say when it came.
    wait_until(lambda: page.script("return window.__frames.some(t => t > arguments[0])", main[-1]),
               30, what="a frame after the stream")
    page.script("window.__framesStop = true")
    fits, frames = page.script("return window.__fits"), page.script("return window.__frames")
    page.use("settings")
    ref = wait_until(lambda: (lambda t: t if len(t) >= PIECES else None)(page.script(READ_TIMES)),
                     30, 0.5, what=f"{PIECES} pieces in the settings window")
    page.script("window.__framesStop = true")
    ref_frames = page.script("return window.__frames")
    during = lambda ts: sum(1 for t in ts if sent <= t <= main[-1])  # noqa: E731
    if os.environ.get("LUMVO_BENCH_PAGE_RAW"):  # the raw times, for a closer look
        with open(os.environ["LUMVO_BENCH_PAGE_RAW"], "w") as f:
            json.dump({"sent": sent, "main": main, "settings": ref, "fits": fits,
                       "frames": frames, "settings_frames": ref_frames}, f)
    mine, theirs, threads, kept = per_piece(main, ref)
    return {
        "mine": mine, "ref": theirs, "threads": threads, "kept": kept,
        "mine_total": (main[-1] - main[0]) / PIECES, "ref_total": (ref[-1] - ref[0]) / PIECES,
        "fits": during(fits), "frames": during(frames), "ref_frames": during(ref_frames),
        "stream_ms": main[-1] - sent,
        "next_frame": min(t for t in frames if t > main[-1]) - main[-1],
    }


def main():
    bundle_only = os.environ.get("LUMVO_BENCH_PAGE_ONLY") == "bundle"
    for path in (os.environ["LUMVO_BINARY"], BARE, PAGE_DIST):
        if not os.path.exists(path):
            sys.exit(f"page_bench: {path} is missing; build lumvo, lumvo-fake-backend and"
                     " lumvo_bench_bare_webkit first")
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-bare-page-") as tmp:
        bare_dir = bare_page(tmp)
        ours_js, bare_js = script_bytes(PAGE_DIST), script_bytes(bare_dir)
        first_js = first_frame_scripts(PAGE_DIST)

        bare_first_paint(bare_dir)  # warm-up: libraries and caches as warm as the program's
        lock = KeyringLock()
        backend = program = None
        try:
            store_session_token(TOKEN)
            words = " ".join(f"w{i % 100}" for i in range(PIECES))
            backend = FakeBackend("--token", TOKEN, "--require-token", "--chat-words", words,
                                  "--chat-delay-ms", "0")
            program = Program(backend.url)
            page = program.start()
            paint = wait_until(lambda: page.script(FIRST_PAINT), 30, what="the overlay's first paint")
            wait_until(lambda: overlay_shown(page), 30, what="the overlay")
            stream = None if bundle_only else stream_figures(page)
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
    s = stream
    print(f"stream ({PIECES} pieces, {s['threads']}, {s['kept']} back to back):"
          f" overlay {s['mine'] * 1000:.1f} us/piece, one text node {s['ref'] * 1000:.1f} us/piece,"
          f" ratio {s['mine'] / max(s['ref'], 1e-9):.2f} x (target <= 2 x)")
    print(f"stream: first to last piece / {PIECES}, overlay {s['mine_total'] * 1000:.1f} us,"
          f" settings window {s['ref_total'] * 1000:.1f} us")
    per_frame = f"{s['fits'] / s['frames']:.2f}" if s["frames"] else "n/a"
    print(f"stream: {s['fits']} re-fits in {s['frames']} overlay frames from Enter to the last"
          f" piece ({s['stream_ms']:.0f} ms; settings window {s['ref_frames']} frames),"
          f" {per_frame} per frame (target <= 1); next overlay frame {s['next_frame']:.0f} ms"
          " after the last piece")


if __name__ == "__main__":
    main()
