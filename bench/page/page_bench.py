#!/usr/bin/env python3
"""The page inside the real program, each figure beside a reference measured in
the same run:

1. navigation to the overlay's first paint, beside a bare one-component page in
   the bare two-window WebKitGTK program; and the script the overlay loads
   before its first frame beside the bare page's script, and the whole bundle's;
2. a streamed answer of 20,000 pieces written by the fake backend without
   pauses: the overlay's main-thread time per piece beside a listener that
   appends each piece to one text node in the settings window (which gets the
   same broadcast), the overlay's re-fits per animation frame, and the frames it
   draws while the pieces come: how many, how many show more of the answer,
   and how soon after the first piece the first shows answer text.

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
# were registered): takes the time there, and again in a microtask queued after
# the page's, so that the render the page defers to a microtask counts as the
# page's. The host hands the pieces over in batches, one script per window, and
# the microtasks run when a batch's script ends. Times are Date.now(): one clock
# for both windows (each page's performance clock is rounded from an origin of
# its own, up to 1 ms apart).
RECORD_PIECES = """
const n = arguments[0];
window.__bench = {seen: new Float64Array(n), times: new Float64Array(n), count: 0};
const bench = window.__bench;
window.__lumvo.listen('ai-chunk', () => {
  if (bench.count >= n) return;
  const i = bench.count++;
  bench.seen[i] = Date.now();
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

# The overlay's frames, each with the length of the answer text it shows: what
# the last answer bubble holds as the frame begins (nothing while it shows its
# waiting dots).
COUNT_ANSWER_FRAMES = """
const frames = window.__frames = [];
const shown = window.__shown = [];
const tick = () => {
  frames.push(Date.now());
  const bubbles = document.querySelectorAll('.bubble.assistant');
  const last = bubbles[bubbles.length - 1];
  shown.push(last && !last.querySelector('.dots') ? last.textContent.length : 0);
  if (!window.__framesStop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

READ_TIMES = ("const b = window.__bench;"
              " return [Array.from(b.seen.subarray(0, b.count)),"
              " Array.from(b.times.subarray(0, b.count))]")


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


def batches(seen, times):
    """The pieces split into the batches a page ran them in: a piece seen after
    the previous piece's microtask ran starts a new batch."""
    out, start = [], 0
    for i in range(1, len(seen) + 1):
        if i == len(seen) or seen[i] > times[i - 1]:
            out.append((start, i))
            start = i
    return out


def per_piece(seen, times):
    """A page's main-thread time per piece, in ms: each batch from its first
    piece reaching our listener to its last microtask, summed over the batches.
    The clock ticks in whole milliseconds; a quantised span is right on average."""
    spans = batches(seen, times)
    busy = sum(max(times[a:b]) - seen[a] for a, b in spans)
    return busy / max(1, len(seen)), len(spans)


def stream_figures(page):
    page.use("settings")
    page.script(BARE_LISTENER)
    page.script(RECORD_PIECES, PIECES)
    page.script(COUNT_FRAMES)
    page.use("main")
    page.script(RECORD_PIECES, PIECES)
    page.script(COUNT_FITS)
    page.script(COUNT_ANSWER_FRAMES)
    sent = page.script("return Date.now()")
    page.send_keys("[data-testid=composer-input]", "stream please" + ENTER)
    wait_until(lambda: page.script("return window.__bench.count") >= PIECES, 90, 0.5,
               what=f"{PIECES} pieces in the overlay")
    main_seen, main = page.script(READ_TIMES)
    # Past the last piece, wait for the overlay's next frame (the observer has
    # had every mark by then) and say when it came.
    wait_until(lambda: page.script("return window.__frames.some(t => t > arguments[0])", main[-1]),
               30, what="a frame after the stream")
    page.script("window.__framesStop = true")
    fits, frames = page.script("return window.__fits"), page.script("return window.__frames")
    shown = page.script("return window.__shown")
    page.use("settings")
    ref_seen, ref = wait_until(
        lambda: (lambda t: t if len(t[0]) >= PIECES else None)(page.script(READ_TIMES)),
        60, 0.5, what=f"{PIECES} pieces in the settings window")
    page.script("window.__framesStop = true")
    ref_frames = page.script("return window.__frames")
    first, last = main_seen[0], main[-1]
    during = lambda ts: sum(1 for t in ts if sent <= t <= last)  # noqa: E731
    if os.environ.get("LUMVO_BENCH_PAGE_RAW"):  # the raw times, for a closer look
        with open(os.environ["LUMVO_BENCH_PAGE_RAW"], "w") as f:
            json.dump({"sent": sent, "main_seen": main_seen, "main": main, "settings_seen": ref_seen,
                       "settings": ref, "fits": fits, "frames": frames, "shown": shown,
                       "settings_frames": ref_frames}, f)
    mine, mine_batches = per_piece(main_seen, main)
    theirs, ref_batches = per_piece(ref_seen, ref)
    # The overlay's frames while the pieces came, and those that showed more of the answer.
    streaming = [i for i, t in enumerate(frames) if first <= t <= last]
    grew = sum(1 for i in streaming if i > 0 and shown[i] > shown[i - 1])
    with_text = [t for t, n in zip(frames, shown) if n > 0 and t >= first]
    return {
        "mine": mine, "ref": theirs, "batches": mine_batches, "ref_batches": ref_batches,
        "mine_total": (main[-1] - main[0]) / PIECES, "ref_total": (ref[-1] - ref[0]) / PIECES,
        "fits": during(fits), "frames": during(frames), "ref_frames": during(ref_frames),
        "stream_ms": last - sent, "pieces_ms": last - first,
        "streaming_frames": len(streaming), "grew": grew,
        "first_text": with_text[0] - first if with_text else None,
        "next_frame": min(t for t in frames if t > last) - last,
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
    print(f"stream ({PIECES} pieces, in {s['batches']} batches to the overlay and"
          f" {s['ref_batches']} to the settings window): overlay {s['mine'] * 1000:.1f} us/piece,"
          f" one text node {s['ref'] * 1000:.1f} us/piece,"
          f" ratio {s['mine'] / max(s['ref'], 1e-9):.2f} x (target <= 2 x)")
    print(f"stream: first to last piece / {PIECES}, overlay {s['mine_total'] * 1000:.1f} us,"
          f" settings window {s['ref_total'] * 1000:.1f} us")
    per_frame = f"{s['fits'] / s['frames']:.2f}" if s["frames"] else "n/a"
    print(f"stream: {s['fits']} re-fits in {s['frames']} overlay frames from Enter to the last"
          f" piece ({s['stream_ms']:.0f} ms; settings window {s['ref_frames']} frames),"
          f" {per_frame} per frame (target <= 1); next overlay frame {s['next_frame']:.0f} ms"
          " after the last piece")
    first_text = "none" if s["first_text"] is None else f"{s['first_text']:.0f} ms"
    print(f"stream: {s['streaming_frames']} overlay frames from the first piece to the last"
          f" ({s['pieces_ms']:.0f} ms), {s['grew']} of them with more of the answer; the first"
          f" frame with answer text {first_text} after the first piece")


if __name__ == "__main__":
    main()
