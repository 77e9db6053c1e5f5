"""What the page benchmarks share: the program's process tree read from /proc
(CPU time, memory), the bare reference program (bare_page.cpp) driven over its
standard input, the reference pages it shows, the probes the benchmarks put
into a page, and the verdict lines.

Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
os.environ.setdefault("LUMVO_BINARY", os.path.join(BUILD, "src", "app", "lumvo"))
os.environ.setdefault("LUMVO_BUILD_DIR", BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e_support  # noqa: E402

BARE_PAGE = os.path.join(BUILD, "bench", "page", "lumvo_bench_bare_page")
EXTENSIONS = os.path.join(BUILD, "web-extensions")
PAGE_DIST = os.path.join(BUILD, "generated", "ui-dist")
HZ = os.sysconf("SC_CLK_TCK")
TOKEN = "bench-page-token"


def require(*paths):
    for path in paths:
        if not os.path.exists(path):
            sys.exit(f"{os.path.basename(sys.argv[0])}: {path} is missing; build lumvo,"
                     " lumvo-fake-backend and lumvo_bench_bare_page first")


# ---- the process tree -------------------------------------------------------------------

def tree(pid):
    """`pid` and every process below it."""
    return [pid, *e2e_support.descendants(pid)]


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def web_process(root):
    """The WebKitWebProcess below `root` (the program's windows share one)."""
    found = [p for p in tree(root) if name_of(p).startswith("WebKitWebProces")]
    if len(found) != 1:
        raise RuntimeError(f"expected one web process below {root}, found {found}")
    return found[0]


def cpu_seconds(pids):
    """User and system time of the processes, in seconds."""
    ticks = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks / HZ


def thread_run_ns(pids):
    """{(pid, tid): nanoseconds on a CPU} of every thread of the processes, from the
    scheduler's own account (/proc/.../schedstat), not from clock ticks: a tree at rest
    runs a few hundred microseconds a second, under one tick, and ticks only sample who
    happened to run."""
    out = {}
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    out[(p, int(t))] = int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return out


def tree_cpu_percent(root, seconds, sample=0.5):
    """The whole tree's CPU over `seconds`, in % of one core: every thread's run time,
    read every `sample` seconds so that one that ends meanwhile counts up to its last
    reading, and one that starts meanwhile from nothing."""
    start = time.monotonic()
    first = thread_run_ns(tree(root))
    last = dict(first)
    end = start + seconds
    while True:
        time.sleep(max(0.0, min(sample, end - time.monotonic())))
        last.update(thread_run_ns(tree(root)))
        if time.monotonic() >= end:
            break
    elapsed = time.monotonic() - start
    ran = sum(ns - first.get(key, 0) for key, ns in last.items())
    return 100 * ran / 1e9 / elapsed


def memory_kib(pid):
    """smaps_rollup of one process: {"Pss": KiB, "Pss_Anon": KiB, "Anonymous": KiB, ...}."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                parts = value.split()
                if len(parts) == 2 and parts[1] == "kB":
                    out[key] = int(parts[0])
    except OSError:
        pass
    return out


def machine_load():
    with open("/proc/loadavg") as f:
        one, five = f.read().split()[:2]
    return f"load average {one} (1 min), {five} (5 min) on {os.cpu_count()} cores"


# ---- figures ----------------------------------------------------------------------------

def slope(xs, ys):
    """Least-squares slope of ys over xs."""
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def verdict(ok):
    return "PASS" if ok else "FAIL"


class Verdicts:
    """Collects PASS/FAIL lines; `exit()` returns non-zero when any failed."""

    def __init__(self, name):
        self.name = name
        self.failed = []

    def check(self, what, ok, line):
        print(f"{line} -> {verdict(ok)}", flush=True)
        if not ok:
            self.failed.append(what)

    def exit(self):
        if self.failed:
            print(f"{self.name}: FAIL ({', '.join(self.failed)})", flush=True)
            sys.exit(1)
        print(f"{self.name}: PASS", flush=True)


# ---- the program and its backend --------------------------------------------------------

class Backend(e2e_support.FakeBackend):
    """The fake backend; with `report` it says when it writes each piece, kept in `sent`
    as (piece number, ms since the epoch) and read off its output as they come."""

    def __init__(self, words, delay_ms, report=False):
        args = ["--token", TOKEN, "--require-token", "--chat-words", " ".join(words),
                "--chat-delay-ms", str(delay_ms)]
        if report:
            args.append("--chat-report-pieces")
        super().__init__(*args)
        self.sent = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.decode(errors="replace").split()
            if len(parts) == 3 and parts[0] == "piece":
                self.sent.append((int(parts[1]), int(parts[2])))


class Session:
    """The real program signed in against the fake backend, under WebDriver, holding the
    keyring lock; `page` is the e2e Page. Use as a context manager."""

    def __init__(self, backend):
        self.backend = backend
        self.lock = e2e_support.KeyringLock()
        self.program = None

    def __enter__(self):
        try:
            e2e_support.store_session_token(TOKEN)
            self.program = e2e_support.Program(self.backend.url)
            self.page = self.program.start()
            e2e_support.wait_until(lambda: e2e_support.overlay_shown(self.page), 60,
                                   what="the overlay")
            self.page.session.call("POST", "/timeouts", {"script": 900000})
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def __exit__(self, *exc):
        try:
            if self.program:
                self.program.stop()
            self.backend.stop()
            e2e_support.clear_session_token()
        finally:
            self.lock.release()

    @property
    def pid(self):
        return self.program.pid

    def collect_garbage(self):
        """The automation hook of the program's web process (see automation_extension.cpp)."""
        self.page.use("main")
        return self.page.script("return window.__lumvoCollectGarbage()")


# ---- the bare reference program ---------------------------------------------------------

class BarePage:
    """lumvo_bench_bare_page showing `page` of `folder` in a window of its own, with a web
    process of its own and the program's collector hook. Use as a context manager."""

    def __init__(self, folder, page, width, height):
        self.proc = subprocess.Popen(
            [BARE_PAGE, folder, page, str(int(width)), str(int(height)), EXTENSIONS],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1, start_new_session=True)
        try:
            self._expect("ready", 60)
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def pid(self):
        return self.proc.pid

    def _expect(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, left))
            if not ready:
                raise RuntimeError(f"the bare page did not answer {prefix!r} in {timeout} s")
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the bare page ended")
            line = line.rstrip("\n")
            if line.startswith("error "):
                raise RuntimeError(f"the bare page: {line}")
            if line.startswith(prefix):
                return line[len(prefix):].strip()

    def _send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def script(self, body, timeout=60):
        """Runs `body` (a function body; no // comments, its lines are joined) in the page;
        its JSON return value."""
        self._send("eval " + " ".join(body.split("\n")))
        return json.loads(self._expect("result", timeout))

    def size(self, width, height):
        self._send(f"size {int(width)} {int(height)}")
        self._expect("sized", 30)

    def blink(self, on):
        """Switches the caret's blinking, as the toolkit setting the program turns off."""
        self._send("blink on" if on else "blink off")
        self._expect("blink", 30)

    def stream(self, pieces, interval_ms, timeout=600):
        """Hands the page `pieces` pieces, one script each; (first, last) send times in ms."""
        self._send(f"stream {pieces} {interval_ms} w")
        first, last = self._expect("streamed", timeout).split()
        return int(first), int(last)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                    self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()


def plain_textarea_page(folder):
    """A page with one focused-to-be textarea at the bottom of a dark panel, no effects."""
    with open(os.path.join(folder, "plain.html"), "w") as f:
        f.write("<!doctype html><meta charset=utf-8><style>"
                "html,body{margin:0;height:100%;background:transparent}"
                "body{display:flex;flex-direction:column;justify-content:flex-end;"
                "background:rgb(13,15,21)}"
                "textarea{margin:10px;height:38px;resize:none;font:12.5px sans-serif}"
                "</style><body><textarea rows=1></textarea>")
    return "plain.html"


def overlay_snapshot(page, folder, name):
    """The overlay as it is drawn now, scripts left out, beside the program's built style
    sheet and images: a page with the same look and the same elements for the bare
    program."""
    page.use("main")
    html = page.script("""
      const root = document.documentElement.cloneNode(true);
      for (const s of root.querySelectorAll('script, link[rel=modulepreload]')) s.remove();
      return '<!doctype html>' + root.outerHTML;""")
    if not os.path.exists(os.path.join(folder, "assets")):
        shutil.copytree(PAGE_DIST, folder, dirs_exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(html)
    return name


# ---- probes the benchmarks put into a page ----------------------------------------------

# Every animation frame of the page, each with the length of the answer text it shows (the
# last answer bubble as the frame begins; 0 while it shows the waiting dots) and the number
# of answer bubbles; and when each piece reached the page. Date.now(): the clock of the
# backend's and the bare program's piece times.
FRAME_PROBE = """
const p = window.__probe = {frames: [], lens: [], bubbles: [], arrivals: [], stop: false};
const tick = () => {
  const b = document.querySelectorAll('.bubble.assistant');
  const last = b[b.length - 1];
  p.frames.push(Date.now());
  p.bubbles.push(b.length);
  p.lens.push(last && !last.querySelector('.dots') ? last.textContent.length : 0);
  if (!p.stop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""
PROGRAM_ARRIVALS = "window.__lumvo.listen('ai-chunk', () => window.__probe.arrivals.push(Date.now()));"

# The reference page's answer, as the overlay draws one: the chat emptied (clearRows), then
# (startAnswer) a question row and an answer row with the waiting dots; the first piece puts
# a text node in place of the dots, right inside the bubble, every piece is appended to it
# with appendData, and the list is kept to its bottom once per frame, as the overlay does.
BARE_ANSWER = """
const inner = document.querySelector('.messages-inner');
const list = document.querySelector('.messages');
const template = [...inner.querySelectorAll('.msg-row')].slice(-2).map((r) => r.cloneNode(true));
window.clearRows = () => { inner.replaceChildren(); return true; };
window.startAnswer = () => {
  const [question, answer] = template.map((r) => r.cloneNode(true));
  question.querySelector('.bubble').textContent = 'stream please';
  const bubble = answer.querySelector('.bubble');
  bubble.innerHTML = '<span class="dots">&#9679;&#9679;&#9679;</span>';
  for (const c of answer.querySelectorAll('.copy-btn')) c.remove();
  for (const c of question.querySelectorAll('.copy-btn')) c.remove();
  inner.append(question, answer);
  list.scrollTop = list.scrollHeight;
  let node = null, queued = false;
  window.piece = (text) => {
    if (!node) {
      node = document.createTextNode('');
      bubble.replaceChildren(node);
    }
    node.appendData(text);
    window.__probe.arrivals.push(Date.now());
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => { queued = false; list.scrollTop = list.scrollHeight; });
  };
  return true;
};
return template.length === 2;
"""


def frame_figures(probe, sent, answer_length, bubbles):
    """What the frames of one stream showed: `probe` as FRAME_PROBE left it, `sent` the
    ms at which each piece reached the host (or left the bare program), `answer_length[k]`
    the answer's length once piece k is in, `bubbles` the bubble count of this answer."""
    frames, lens = probe["frames"], probe["lens"]
    mine = [i for i, n in enumerate(probe["bubbles"]) if n == bubbles]
    shown = {i: lens[i] for i in mine}
    first_sent, total = sent[0], answer_length[-1]
    # From the first piece at the host to the first frame that shows the whole answer.
    end = next((frames[i] for i in mine if shown[i] >= total), frames[-1])
    during = [i for i in range(1, len(frames)) if first_sent <= frames[i] <= end]
    grew = [i for i in during if shown.get(i, 0) > shown.get(i - 1, 0)]
    arrivals = probe["arrivals"]
    after_piece = [i for i in during
                   if any(frames[i - 1] < a <= frames[i] for a in arrivals)]
    after_grew = [i for i in after_piece if shown.get(i, 0) > shown.get(i - 1, 0)]
    latency = []
    for k, length in enumerate(answer_length):
        at = next((frames[i] for i in mine if shown[i] >= length), None)
        if at is not None:
            latency.append(at - sent[k])
    gaps = [frames[b] - frames[a] for a, b in zip(grew, grew[1:])]
    if grew:
        gaps.append(frames[grew[0]] - first_sent)
    return {
        "stream_ms": end - first_sent,
        "frames": len(during),
        "grew": len(grew),
        "after_piece": len(after_piece),
        "after_grew": len(after_grew),
        "first_ms": latency[0] if latency else None,
        "median_ms": statistics.median(latency) if latency else None,
        "max_gap_ms": max(gaps) if gaps else None,
    }


def cumulative(words):
    """The answer's length after each piece, the pieces being `words` joined by spaces."""
    out, n = [], 0
    for i, w in enumerate(words):
        n += len(w) + (1 if i else 0)
        out.append(n)
    return out


def words(n):
    return [f"w{i % 100}" for i in range(n)]


LOOK = """
const o = document.querySelector('.overlay');
if (!o) return null;
const s = getComputedStyle(o), noise = getComputedStyle(o, '::before');
const b = document.querySelector('.bubble.assistant');
return {blur: s.backdropFilter || s.webkitBackdropFilter, shadow: s.boxShadow,
        noise: noise.backgroundImage.includes('feTurbulence') ? noise.mixBlendMode : 'none',
        bubble: b ? (getComputedStyle(b).backdropFilter || getComputedStyle(b).webkitBackdropFilter) : null};
"""


def look_line(page):
    """The overlay's effects as the engine computes them, to show that they are all there."""
    page.use("main")
    look = page.script(LOOK)
    return (f"look: backdrop {look['blur']}, shadow {look['shadow']}, noise {look['noise']},"
            f" answer bubble backdrop {look['bubble']}")


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt(value, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}"


__all__ = [name for name in dir() if not name.startswith("_")] + ["e2e_support", "re"]
