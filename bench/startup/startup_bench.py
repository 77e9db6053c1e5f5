#!/usr/bin/env python3
"""Start-up of the program beside its references, measured in the same run.

Each round starts these sides one after another, a different one first in
each round:
  lumvo       the program: two windows, the overlay and the settings page;
  bare+page   a bare two-window WebKitGTK program showing the same built page,
              each window told its label (bare_webkit.cpp), host calls failing:
              the difference is the host's;
  bare        the same bare program with a tiny page in each window: what
              the page itself costs on top of an empty engine;
  chromium    Debian's Chromium with the same built page in two app windows,
              served from 127.0.0.1: another engine showing the same page.
Per side: the time until the first window is on screen, and the memory of
the whole process tree once it has settled (no change for two seconds):
  PSS         what the target is about; its shared-library part moves with
              whatever else on the machine maps the same libraries;
  anonymous   the part of PSS no file backs (heaps, JavaScript, pixels);
  unique      every resident page of the tree counted once, whoever else maps
              it: the figure that does not move with the rest of the machine.

Targets, against bare+page: PSS <= 1.15 x in at least 4 runs of 5 (the ratio
taken within each round), and the first window <= 1.15 x (medians).
The other sides are printed beside, without a target. Exits 1 on a miss."""
import functools
import http.server
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RUNS = int(os.environ.get("LUMVO_BENCH_RUNS", "5"))
TARGET = 1.15
NEEDED = (RUNS * 4 + 4) // 5  # 4 of 5
SETTLE_MIN_S, SETTLE_STEADY_S, SETTLE_MAX_S = 3.0, 2.0, 30.0
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
PAGE = 4096


def window_ids(name):
    r = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True, text=True)
    return r.stdout.split()


def visible_window(name):
    """A window of that name mapped on a monitor (windows kept mapped off
    every monitor until shown do not count)."""
    for wid in window_ids(name):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        if x > -1000 and y > -1000:
            return True
    return False


def session_members(sid):
    """Every process of the session the side was started in, and their
    descendants even if one of them left the session."""
    members = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    members.add(int(entry))
            except OSError:
                pass
    todo = list(members | {sid})
    while todo:
        p = todo.pop()
        members.add(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split() if int(c) not in members]
        except OSError:
            pass
    return members


def rollup_kib(pids):
    total = {"Pss": 0, "Pss_Anon": 0}
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in total:
                        total[key] += int(rest.split()[0])
        except OSError:
            pass
    return total


def unique_kib(pids):
    """Resident pages of the tree, each once: anonymous mappings are private
    to their process; pages of files and shared memory are told apart by
    their frame number (readable by root only: None otherwise)."""
    frames, private = set(), 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps") as smaps, open(f"/proc/{p}/pagemap", "rb") as pagemap:
                start = end = 0
                named = False
                for line in smaps:
                    head = line.split(maxsplit=6)
                    if not head[0].endswith(":"):
                        lo, hi = head[0].split("-")
                        start, end = int(lo, 16), int(hi, 16)
                        name = head[5].strip() if len(head) > 5 else ""
                        named = bool(name) and not name.startswith("[")
                    elif head[0] == "Rss:" and int(head[1]) > 0:
                        if not named:
                            private += int(head[1])
                            continue
                        pagemap.seek(start // PAGE * 8)
                        data = pagemap.read((end - start) // PAGE * 8)
                        for (entry,) in struct.iter_unpack("<Q", data):
                            if entry >> 63:
                                frame = entry & ((1 << 55) - 1)
                                if frame == 0:
                                    return None
                                frames.add(frame)
        except (OSError, ValueError):
            pass
    return private + len(frames) * PAGE // 1024


def stop(proc, pids):
    """Ends the side: its process group, then anything of it still alive."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=20)
    deadline = time.monotonic() + 10
    for p in pids:
        while os.path.exists(f"/proc/{p}") and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(f"/proc/{p}"):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def settle(sid):
    """Waits until the tree's anonymous memory has not moved by more than
    1 MiB for two seconds; returns the seconds it took."""
    start = time.monotonic()
    samples = []
    while True:
        now = time.monotonic() - start
        samples.append((now, rollup_kib(session_members(sid))["Pss_Anon"]))
        recent = [v for t, v in samples if t >= now - SETTLE_STEADY_S]
        steady = samples[0][0] <= now - SETTLE_STEADY_S and max(recent) - min(recent) <= 1024
        if (now >= SETTLE_MIN_S and steady) or now >= SETTLE_MAX_S:
            return now
        time.sleep(0.25)


class Side:
    def __init__(self, name, window):
        self.name, self.window = name, window
        self.first_window_ms, self.memory, self.settled_s = [], [], []

    def command(self, scratch):
        raise NotImplementedError

    def after_first_window(self, scratch, env):
        pass

    def measure(self, env):
        scratch = tempfile.mkdtemp(prefix="lumvo-bench-startup-")
        env = dict(env, XDG_DATA_HOME=scratch, XDG_CONFIG_HOME=scratch, XDG_CACHE_HOME=scratch)
        start = time.monotonic()
        proc = subprocess.Popen(self.command(scratch), env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        pids = set()
        try:
            while not visible_window(self.window):
                if proc.poll() is not None or time.monotonic() - start > 60:
                    raise RuntimeError(f"{self.name} showed no window")
                time.sleep(0.01)
            first = (time.monotonic() - start) * 1000
            self.after_first_window(scratch, env)
            settled = settle(proc.pid)
            pids = session_members(proc.pid)
            memory = rollup_kib(pids)
            memory["unique"] = unique_kib(pids)
        finally:
            stop(proc, pids | session_members(proc.pid))
            shutil.rmtree(scratch, ignore_errors=True)
        return first, memory, settled

    def record(self, result):
        first, memory, settled = result
        self.first_window_ms.append(first)
        self.memory.append(memory)
        self.settled_s.append(settled)


class Program(Side):
    def __init__(self, name, window, argv):
        super().__init__(name, window)
        self.argv = argv

    def command(self, scratch):
        return self.argv


class Chromium(Side):
    """Two app windows of one browser: the overlay's page and the settings
    page, as the bare program shows them."""

    def __init__(self, url):
        super().__init__("chromium", "Lumvo")
        self.url = url

    def flags(self, scratch):
        return [
            "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run",
            "--no-default-browser-check", "--disable-breakpad", "--no-pings",
            "--disable-domain-reliability", "--disable-client-side-phishing-detection",
            "--password-store=basic", f"--user-data-dir={scratch}/profile",
            # Nothing may leave the loopback: names resolve to nowhere but
            # 127.0.0.1, and any other address goes to a closed local port.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1",
        ]

    def command(self, scratch):
        return [CHROMIUM, *self.flags(scratch), "--window-size=780,512",
                "--window-position=100,100", f"--app={self.url}?label=main"]

    def after_first_window(self, scratch, env):
        # A second start hands its window to the running browser and exits;
        # the browser opens it at the first one's size, so it is sized here.
        before = set(window_ids("Lumvo"))
        subprocess.run([CHROMIUM, *self.flags(scratch), f"--app={self.url}?label=settings"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        deadline = time.monotonic() + 30
        while not (added := set(window_ids("Lumvo")) - before):
            if time.monotonic() > deadline:
                raise RuntimeError("chromium opened no second window")
            time.sleep(0.05)
        for wid in added:
            subprocess.run(["xdotool", "windowsize", wid, "467", "448"], check=False)


# What the bare program tells each window's page (bare_webkit.cpp): its label,
# and host calls that fail as they do where the page has no host.
STUB_BRIDGE = ("<script>Object.defineProperty(window, '__lumvo', {value: Object.freeze({"
               "label: '%s', invoke: () => Promise.reject('the host bridge is not available'),"
               " listen: () => 0, unlisten: () => {}, __dispatch: () => {}})});</script>")


class PageHandler(http.server.SimpleHTTPRequestHandler):
    """The built page; "/index.html?label=<label>" gets the stub bridge before
    the page's own scripts."""
    extensions_map = {".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
                      ".html": "text/html", "": "application/octet-stream"}

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path != "/index.html" or not query.startswith("label="):
            return super().do_GET()
        label = "settings" if query == "label=settings" else "main"
        with open(os.path.join(self.directory, "index.html"), "rb") as f:
            page = f.read().replace(b"<head>", b"<head>" + (STUB_BRIDGE % label).encode(), 1)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def serve(folder):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(PageHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_ticks():
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return sum(fields), fields[3] + fields[4]


def runs(values):
    return " ".join(f"{v:.2f}" for v in values)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: startup_bench.py <lumvo> <bare program> <built page folder>")
    lumvo, bare, page = sys.argv[1:]
    server = serve(page)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    ours = Program("lumvo", "Lumvo", [lumvo])
    reference = Program("bare+page", "Bare", [bare, page])
    sides = [ours, reference, Program("bare", "Bare", [bare])]
    if os.access(CHROMIUM, os.X_OK):
        sides.append(Chromium(url))
    else:
        print(f"startup: {CHROMIUM} is missing, Chromium left out")
    env = dict(os.environ, LUMVO_BACKEND_URL="http://127.0.0.1:9")
    load_before = os.getloadavg()[0]
    total0, idle0 = cpu_ticks()
    try:
        for round_ in range(RUNS + 1):
            turn = round_ % len(sides)
            for side in sides[turn:] + sides[:turn]:
                result = side.measure(env)
                if round_ > 0:  # the first round warms the caches
                    side.record(result)
    finally:
        server.shutdown()
    total1, idle1 = cpu_ticks()
    cores = os.cpu_count() or 1
    busy = (1 - (idle1 - idle0) / max(1, total1 - total0)) * cores
    print(f"startup: {RUNS} runs, each with another side first; load average "
          f"{load_before:.1f} before, {os.getloadavg()[0]:.1f} after; {busy:.1f} of {cores} "
          f"cores busy meanwhile")

    def median(side, key):
        values = [m[key] for m in side.memory]
        return None if None in values else statistics.median(values) / 1024

    for side in sides:
        unique = median(side, "unique")
        print(f"  {side.name:10s} first window {statistics.median(side.first_window_ms):5.0f} ms,"
              f" PSS {median(side, 'Pss'):6.1f} MiB, anonymous {median(side, 'Pss_Anon'):6.1f}"
              f" MiB, unique {'-' if unique is None else f'{unique:6.1f} MiB'}"
              f" (settled after {statistics.median(side.settled_s):.1f} s)")

    failed = False
    for ref in sides[1:]:
        ratio = {key: [o[key] / r[key] for o, r in zip(ours.memory, ref.memory)
                       if o[key] and r[key]] for key in ("Pss", "Pss_Anon", "unique")}
        line = (f"startup lumvo/{ref.name}: PSS {statistics.median(ratio['Pss']):.2f} "
                f"(runs {runs(ratio['Pss'])}), anonymous {statistics.median(ratio['Pss_Anon']):.2f}"
                f" (runs {runs(ratio['Pss_Anon'])})")
        if ratio["unique"]:
            line += f", unique {statistics.median(ratio['unique']):.2f}"
        if ref is reference:
            within = sum(v <= TARGET for v in ratio["Pss"])
            ok = within >= NEEDED
            failed |= not ok
            line += (f"; PSS <= {TARGET} in {within} of {RUNS} runs (target: {NEEDED}) "
                     f"{'PASS' if ok else 'FAIL'}")
        else:
            line += "; no target"
        print(line)
    first = statistics.median(ours.first_window_ms) / statistics.median(reference.first_window_ms)
    ok = first <= TARGET
    failed |= not ok
    print(f"startup first window lumvo/bare+page: {first:.2f} (target <= {TARGET}) "
          f"{'PASS' if ok else 'FAIL'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
