"""What the end-to-end tests share: the fake backend as a process, the real
program started and restarted through WebDriver with its own data folder, the
keyring entry of the session token, and page helpers (elements, keys, events).

Every process started here is ended by its pid; every wait is bounded.
"""
import unittest
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import SCRIPT_WAIT, Driver, Session  # noqa: E402

BINARY = os.environ["LUMVO_BINARY"]
ARTIFACTS = os.environ.get("LUMVO_ARTIFACTS", "build/screenshots/e2e")


def _build_dir():
    """LUMVO_BUILD_DIR, or the build tree that holds the binary."""
    if os.environ.get("LUMVO_BUILD_DIR"):
        return os.environ["LUMVO_BUILD_DIR"]
    d = os.path.dirname(os.path.abspath(BINARY))
    while d != os.path.dirname(d):
        if os.path.exists(os.path.join(d, "tests", "fakes", "lumvo-fake-backend")):
            return d
        d = os.path.dirname(d)
    return os.path.dirname(os.path.abspath(BINARY))


BUILD_DIR = _build_dir()
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_INS = os.path.join(HERE, "bin")

SESSION_TARGET = "lumvo_session.com.brovaneth.tovenpanel"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


class Timeout(AssertionError):
    pass


def wait_until(fn, timeout=30, step=0.1, what="the condition"):
    """Polls fn until it returns a true value; fails with `what` at the deadline."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = fn()
        except Exception as e:  # a page in the middle of re-rendering
            last = e
        if last and not isinstance(last, Exception):
            return last
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}; last seen: {last!r}")
        time.sleep(step)


def stop_pid(pid, grace=10):
    """SIGTERM, then SIGKILL after `grace` seconds; a pid that is gone is fine."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if not pid_alive(pid):
            return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def descendants(root):
    """Pids below `root`, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class KeyringLock:
    """The keyring's fixed entries are shared with the other keyring tests of
    this environment; hold their lock while an entry may change."""

    def __init__(self):
        base = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
        self.fd = os.open(os.path.join(base, "lumvo-keyring-test.lock"),
                          os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def clear_session_token():
    subprocess.run(["secret-tool", "clear", "target", SESSION_TARGET],
                   capture_output=True, timeout=30)


def store_session_token(token):
    subprocess.run(["secret-tool", "store", "--label", SESSION_TARGET, "target", SESSION_TARGET],
                   input=token.encode(), check=True, capture_output=True, timeout=30)


def stored_session_token():
    """The token in the keyring, or None."""
    r = subprocess.run(["secret-tool", "lookup", "target", SESSION_TARGET],
                       capture_output=True, timeout=30)
    return r.stdout.decode() if r.returncode == 0 and r.stdout else None


class FakeBackend:
    """tests/fakes' backend as a process on 127.0.0.1; its port is its first line."""

    def __init__(self, *args):
        binary = os.path.join(BUILD_DIR, "tests", "fakes", "lumvo-fake-backend")
        self.proc = subprocess.Popen([binary, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError(f"the fake backend did not report its port ({line!r})")
        self.url = f"http://127.0.0.1:{int(line)}"

    def stop(self):
        stop_pid(self.proc.pid)
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Page:
    """The WebDriver session seen as the program's two pages."""

    def __init__(self, session):
        self.session = session
        self.windows = {}
        for handle in session.handles():
            session.switch(handle)
            label = wait_until(lambda: session.script(
                "return window.__lumvo ? window.__lumvo.label : null"), what="the bridge")
            self.windows[label] = handle
        self.current = None
        self.use("main")

    def use(self, label):
        if self.current != label:
            self.session.switch(self.windows[label])
            self.current = label

    def script(self, source, *args):
        return self.session.script(source, *args)

    def invoke(self, name, args=None, timeout=SCRIPT_WAIT + 10):
        return self.session.invoke(name, args, timeout=timeout)

    def ok(self, name, args=None, timeout=SCRIPT_WAIT + 10):
        """The reply of a command that must succeed."""
        reply = self.invoke(name, args, timeout)
        if "err" in reply:
            raise AssertionError(f"{name} failed: {reply['err']}")
        return reply["ok"]

    def find(self, css):
        """The first element matching `css`, or None."""
        found = self.session.call("POST", "/elements", {"using": "css selector", "value": css})
        return found[0][ELEMENT] if found else None

    def find_wait(self, css, timeout=30):
        return wait_until(lambda: self.find(css), timeout, what=f"an element {css}")

    def click(self, css, timeout=30):
        self.session.call("POST", f"/element/{self.find_wait(css, timeout)}/click", {})

    def send_keys(self, css, text):
        self.session.call("POST", f"/element/{self.find_wait(css)}/value", {"text": text})

    def exists(self, css):
        return self.script("return document.querySelector(arguments[0]) !== null", css)

    def texts(self, css):
        return self.script(
            "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css)

    def record_event(self, event, labels=("main", "settings")):
        """Keeps every payload of `event` in window.__seen[event] of each page; a
        second call empties the list (one listener per page and event)."""
        for label in labels:
            self.use(label)
            self.script(
                "const name = arguments[0]; window.__seen = window.__seen || {};"
                "const fresh = !(name in window.__seen); window.__seen[name] = [];"
                "if (fresh) window.__lumvo.listen(name, p => window.__seen[name].push(p));",
                event)

    def seen(self, event, label):
        self.use(label)
        return self.script("return (window.__seen || {})[arguments[0]] || []", event)

    def inner_size(self):
        self.use("main")
        return self.script("return [window.innerWidth, window.innerHeight]")

    def wait_size(self, accept, what, timeout=30):
        """The main window's inner size once `accept(width, height)` holds."""
        seen = []

        def probe():
            seen.append(self.inner_size())
            return seen[-1] if accept(*seen[-1]) else None

        try:
            return wait_until(probe, timeout, what=what)
        except Timeout:
            raise Timeout(f"timed out waiting for {what}; sizes seen: {sorted(set(map(tuple, seen)))}")

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.session.screenshot(os.path.join(ARTIFACTS, name))


class Program:
    """The real program under WebKitWebDriver with a temp data folder of its own,
    the fake backend's URL, and the test stand-ins first on PATH. The driver's
    environment is the program's: a restart keeps the folder and the keyring."""

    def __init__(self, backend_url):
        self.tmp = tempfile.TemporaryDirectory(prefix="lumvo-e2e-")
        self.data_home = os.path.join(self.tmp.name, "data")
        self.open_log = os.path.join(self.tmp.name, "opened")
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = self.data_home
        env["LUMVO_BACKEND_URL"] = backend_url
        env["LUMVO_E2E_OPEN_LOG"] = self.open_log
        env["PATH"] = STAND_INS + os.pathsep + env.get("PATH", "")
        # Loopback only: no proxy may carry a request elsewhere.
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            env.pop(proxy, None)
        env["no_proxy"] = env["NO_PROXY"] = "*"
        self.env = env
        self.log_path = os.path.join(self.tmp.name, "driver.log")
        self.driver = Driver(self.log_path, env=env)
        self.session = None
        self.pid = None
        self.page = None

    @property
    def app_dir(self):
        return os.path.join(self.data_home, "com.lumvo")

    def start(self):
        self.session = Session(self.driver, BINARY)
        binary = os.path.realpath(BINARY)

        def program_pid():
            for pid in descendants(self.driver.proc.pid):
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == binary:
                        return pid
                except OSError:
                    pass
            return None

        self.pid = wait_until(program_pid, 20, what="the program's pid")
        self.page = Page(self.session)
        return self.page

    def end_session(self):
        """Ends the program: the session first, then its pid if it lingers."""
        if self.session is not None:
            self.session.delete()
            self.session = None
        if self.pid is not None:
            try:
                wait_until(lambda: not pid_alive(self.pid), 20, what="the program to end")
            except Timeout:
                stop_pid(self.pid)
            self.pid = None
        self.page = None

    def restart(self):
        self.end_session()
        return self.start()

    def stop(self):
        try:
            self.end_session()
        finally:
            self.driver.stop()
            self.tmp.cleanup()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def settings_file(self):
        with open(os.path.join(self.app_dir, "settings.json")) as f:
            return json.load(f)

    def opened_urls(self):
        try:
            with open(os.path.join(self.open_log, "opened.txt")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def fetched_page(self):
        try:
            with open(os.path.join(self.open_log, "page.html"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None


def overlay_shown(page):
    """True once the main window shows the overlay rather than the sign-in card."""
    page.use("main")
    return page.script(
        "return document.querySelector('[data-testid=overlay]') !== null &&"
        " document.querySelector('[data-testid=gate]') === null")


class ProgramTestCase(unittest.TestCase):
    """One program against one fake backend for the whole class, holding the
    keyring lock. Subclasses set BACKEND_ARGS and, to start signed in,
    STORED_TOKEN."""

    BACKEND_ARGS = ()
    STORED_TOKEN = None

    @classmethod
    def setUpClass(cls):
        cls.lock = KeyringLock()
        if cls.STORED_TOKEN:
            store_session_token(cls.STORED_TOKEN)
        else:
            clear_session_token()
        cls.program = None
        cls.backend = FakeBackend(*cls.BACKEND_ARGS)
        try:
            cls.program = Program(cls.backend.url)
            cls.page = cls.program.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.program:
                cls.program.stop()
            cls.backend.stop()
            clear_session_token()
        finally:
            cls.lock.release()
