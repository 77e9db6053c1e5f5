#!/usr/bin/env python3
"""Cold start to the overlay's first frame, and the memory (PSS) of the whole
process tree with both windows, for lumvo and for a bare two-window WebKitGTK
program, measured alternately in the same run. Prints medians and ratios."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("LUMVO_BENCH_RUNS", "5"))


def visible_window(name):
    """A window of that name mapped on a monitor (windows kept mapped off
    every monitor until shown do not count)."""
    r = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True, text=True)
    for wid in r.stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        if x > -1000 and y > -1000:
            return True
    return False


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(cmd, window, env):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        while not visible_window(window):
            if time.monotonic() - start > 60:
                raise RuntimeError(f"{cmd[0]} showed no window")
            time.sleep(0.01)
        first_frame = time.monotonic() - start
        time.sleep(3)  # settle: both pages loaded
        memory = pss_kib(tree(proc.pid))
        return first_frame, memory
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=20)


def main():
    lumvo, bare = sys.argv[1], sys.argv[2]
    page = sys.argv[3:]  # optional: the built page, shown by the bare program too
    results = {"lumvo": [], "bare": []}
    for i in range(RUNS + 1):
        with tempfile.TemporaryDirectory() as data:
            env = dict(os.environ, XDG_DATA_HOME=data, LUMVO_BACKEND_URL="http://127.0.0.1:9")
            a = measure([lumvo], "Lumvo", env)
            b = measure([bare, *page], "Bare", env)
        if i > 0:  # the first pair warms the caches
            results["lumvo"].append(a)
            results["bare"].append(b)
    for what, idx, unit, scale in (("first frame", 0, "ms", 1000), ("PSS", 1, "MiB", 1 / 1024)):
        ours = statistics.median(r[idx] for r in results["lumvo"]) * scale
        ref = statistics.median(r[idx] for r in results["bare"]) * scale
        ref_name = "bare WebKitGTK with the same page" if page else "bare WebKitGTK"
        print(f"startup {what}: lumvo {ours:.1f} {unit}, {ref_name} {ref:.1f} {unit}, "
              f"ratio {ours / ref:.2f} (target <= 1.15)")


if __name__ == "__main__":
    main()
