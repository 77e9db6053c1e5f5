#!/usr/bin/env python3
"""Memory over a day of answers: 1,000 answers of 60 pieces streamed through the
real program (typed into the composer, sent with Enter, stored, a new chat every
10), beside the bare program (bare_page.cpp, a web process of its own) doing the
same work to a copy of the overlay (same style sheet and elements): a question
row and an answer row added per answer, each piece appended to the answer's text
node, the window fitted to the content after each answer as the overlay fits
itself (at least 512 px, at most 92 % of the monitor), the rows removed every 10
answers. The sides take turns, 100 answers each.

Every 100 answers, after the first 100, each side is sampled at rest with its chat
cleared: the JavaScript heap collected (the automation hook of
automation_extension.cpp, in both programs), then /proc/<pid>/smaps_rollup of
every process of the tree. The figure is the least-squares growth per answer of
 - the memory the tree owns (Pss_Anon + Pss_Shmem: unlike PSS, this does not move
   when other programs map the same libraries), target <= 10 KiB;
 - the web process's anonymous memory, target <= 10 KiB;
and, to show where it goes, PSS, the host's anonymous memory, the JavaScript heap
and the C allocator's bytes in use (graphics buffers, mostly).

Usage: memory_bench.py <build-dir>   (under scripts/test-env.sh)
LUMVO_BENCH_ANSWERS (default 1000) changes the number of answers.
Every process started here is ended by its pid; nothing leaves 127.0.0.1.
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

ANSWERS = int(os.environ.get("LUMVO_BENCH_ANSWERS", "1000"))
BLOCK = 100
WORDS = 60
CHAT = 10  # answers per chat
MIN_HEIGHT = 512  # the overlay's lowest expanded height
SETTLE = 6  # s at rest before a sample: textures and tiles the engine lets go on a timer

# Types `count` questions into the composer and sends each with Enter once the last answer
# is in and stored (the send button is enabled again); "Clear chat" before every CHAT-th.
DRIVE = """
const [count, chat, start, pieces] = arguments;
const done = arguments[arguments.length - 1];
const d = window.__drive || (window.__drive = {pieces: 0});
if (!d.listening) { d.listening = true; window.__lumvo.listen('ai-chunk', () => d.pieces++); }
const input = () => document.querySelector('[data-testid=composer-input]');
const send = () => document.querySelector('[data-testid=send]');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const type = (text) => {
  input().value = text;
  input().dispatchEvent(new Event('input', {bubbles: true}));
};
(async () => {
  for (let i = 0; i < count; i++) {
    const n = start + i;
    if (n > 0 && n % chat === 0) document.querySelector('[aria-label="Clear chat"]').click();
    const target = d.pieces + pieces;
    type('question ' + n);
    while (send().disabled) await sleep(2);
    input().dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
    while (d.pieces < target) await sleep(2);
  }
  type('x');
  while (send().disabled) await sleep(2);  // the last answer stored
  type('');
  done(d.pieces);
})().catch((e) => done('error ' + e));
"""

# The bare page's answers: the same rows the overlay adds, the pieces appended by the bare
# program's stream command (window.piece), the rows removed before every CHAT-th answer
# (numbered from 1: the overlay's answer 0 is its warm-up).
BARE_ROWS = """
const inner = document.querySelector('.messages-inner');
inner.classList.remove('is-empty');
for (const hint of inner.querySelectorAll('.empty-hint')) hint.remove();
let answers = 1;
window.newAnswer = () => {
  const n = answers;
  if (n % %CHAT% === 0) inner.replaceChildren();
  const row = (role, text) => {
    const r = document.createElement('div');
    r.className = 'msg-row ' + role;
    const b = document.createElement('div');
    b.className = 'bubble ' + role;
    const s = document.createElement('span');
    const t = document.createTextNode(text);
    s.appendChild(t);
    b.appendChild(s);
    r.appendChild(b);
    inner.appendChild(r);
    return t;
  };
  row('user', 'question ' + n);
  const node = row('assistant', '');
  window.piece = (text) => node.appendData(text);
  const list = document.querySelector('.messages');
  list.scrollTop = list.scrollHeight;
  return ++answers;
};
window.wanted = () => {
  let h = 0;
  for (const c of document.querySelector('.overlay').children)
    h += c.classList.contains('messages') ? inner.offsetHeight : c.offsetHeight;
  return Math.ceil(h) + 4;
};
return true;
""".replace("%CHAT%", str(CHAT))


def sample(root, collect):
    """The tree at rest, after a collection: per process and in total."""
    time.sleep(SETTLE)
    collect()
    time.sleep(1)
    malloc = collect()
    stats = {"malloc": malloc / 1024}
    tree = {"Pss": 0, "own": 0}
    web = ps.web_process(root)
    for pid in ps.tree(root):
        m = ps.memory_kib(pid)
        tree["Pss"] += m.get("Pss", 0)
        tree["own"] += m.get("Pss_Anon", 0) + m.get("Pss_Shmem", 0)
        if pid == web:
            stats["web"] = m.get("Anonymous", 0)
        if pid == root:
            stats["host"] = m.get("Anonymous", 0)
    stats.update(tree)
    return stats


def overlay_block(session, start, count):
    page = session.page
    page.use("main")
    got = page.session.async_script(DRIVE, count, CHAT, start, WORDS, timeout=1800)
    if not isinstance(got, int):
        raise RuntimeError(f"the answers did not go through: {got}")


def overlay_sample(session):
    page = session.page
    page.use("main")
    page.script("document.querySelector('[aria-label=\"Clear chat\"]').click()")
    out = sample(session.pid, session.collect_garbage)
    heap = page.script("return window.__lumvoHeapStatistics()")
    out["js"] = heap["heapSize"] / 1024
    return out


def bare_block(bare, count, width, cap):
    # The same script each time: a script's text of its own per answer would be kept
    # compiled by the engine.
    for _ in range(count):
        bare.script("return window.newAnswer()")
        bare.stream(WORDS, 0)
        bare.size(width, min(max(bare.script("return window.wanted()"), MIN_HEIGHT), cap))


def bare_sample(bare, size):
    bare.script("document.querySelector('.messages-inner').replaceChildren(); return 1")
    bare.size(*size)
    out = sample(bare.pid, lambda: bare.script("return window.__lumvoCollectGarbage()"))
    out["js"] = bare.script("return window.__lumvoHeapStatistics()")["heapSize"] / 1024
    return out


def growth(samples, key):
    xs = sorted(samples)
    return ps.slope(xs, [samples[x][key] for x in xs])


def main():
    ps.require(os.environ["LUMVO_BINARY"], ps.BARE_PAGE, ps.EXTENSIONS)
    verdicts = ps.Verdicts("memory")
    print("== memory over a day")
    print(f"machine: {ps.machine_load()}")
    ours, theirs = {}, {}
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="lumvo-bench-memory-") as tmp:
        with ps.Session(ps.Backend(ps.words(WORDS), 0)) as session:
            page = session.page
            page.script("document.querySelector('[aria-label=\"Clear chat\"]').click()")
            overlay_block(session, 0, 1)  # expanded, as it is for the rest of the run
            page.script("document.querySelector('[aria-label=\"Clear chat\"]').click()")
            time.sleep(2)
            size = page.script("return [innerWidth, innerHeight]")
            cap = round(0.92 * page.script("return screen.height"))
            name = ps.overlay_snapshot(page, tmp, "empty.html")
            with ps.BarePage(tmp, name, *size) as bare:
                bare.script(BARE_ROWS)
                done = 1
                while done < ANSWERS:
                    count = min(BLOCK - done % BLOCK, ANSWERS - done)
                    overlay_block(session, done, count)
                    bare_block(bare, count, size[0], cap)
                    done += count
                    ours[done] = overlay_sample(session)
                    theirs[done] = bare_sample(bare, size)
                    print(f"  {done} answers ({time.monotonic() - started:.0f} s): overlay tree"
                          f" {ours[done]['own'] / 1024:.1f} MiB own, web process"
                          f" {ours[done]['web'] / 1024:.1f} MiB anonymous; bare"
                          f" {theirs[done]['own'] / 1024:.1f} MiB, {theirs[done]['web'] / 1024:.1f}"
                          " MiB", flush=True)
    if len(ours) < 3:
        sys.exit("memory: too few samples; give LUMVO_BENCH_ANSWERS of 300 or more")
    print(f"machine: {ps.machine_load()}")
    labels = (("own", "tree's own memory"), ("web", "web process anonymous"),
              ("Pss", "tree PSS"), ("host", "host anonymous"), ("js", "JavaScript heap"),
              ("malloc", "C allocator in use in the web process"))
    first, last = min(ours), max(ours)
    print(f"growth per answer from answer {first} to {last} (KiB), overlay beside the bare page:")
    for key, label in labels:
        print(f"  {label}: overlay {growth(ours, key):.2f}, bare page {growth(theirs, key):.2f};"
              f" overlay {ours[first][key] / 1024:.1f} -> {ours[last][key] / 1024:.1f} MiB")
    for key, label in labels[:2]:
        mine, ref = growth(ours, key), growth(theirs, key)
        verdicts.check(key, mine <= 10,
                       f"memory: {label} {mine:.2f} KiB per answer over {last - first} answers,"
                       f" bare page {ref:.2f} KiB (target <= 10 KiB)")
    verdicts.exit()


if __name__ == "__main__":
    main()
