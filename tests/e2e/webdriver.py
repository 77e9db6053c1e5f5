"""A small WebDriver client for driving the real program through WebKitWebDriver.

Every request carries a client-side time-out: a launch that fails would
otherwise hang the driver and the test with it.
"""
import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver on a loopback port and stops it (by pid)."""

    def __init__(self, log_path, env=None):
        self.port = free_port()
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)
        self.stop()
        raise WebDriverError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def stop(self):
        if self.proc.poll() is None:
            # The driver's session group holds the program it launched as well.
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


SCRIPT_WAIT = 180  # seconds a page script may run before the driver gives up

class Session:
    def __init__(self, driver, binary, args=("--automation",), timeout=60):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        reply = driver.request("POST", "/session", caps, timeout=timeout)
        self.id = reply["value"]["sessionId"]
        # A script may wait on a whole screen read; on a loaded machine that
        # outlasts the driver's 30 s default. The client's own bound is below.
        self.call("POST", "/timeouts", {"script": SCRIPT_WAIT * 1000})

    def call(self, method, path, body=None, timeout=30):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)["value"]

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def script(self, source, *args, timeout=SCRIPT_WAIT + 10):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)}, timeout)

    def async_script(self, source, *args, timeout=SCRIPT_WAIT + 10):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)}, timeout)

    def invoke(self, name, args=None, timeout=SCRIPT_WAIT + 10):
        """Calls a host command from the current page: {"ok": reply} or {"err": text}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__lumvo.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v}), e => done({err: String(e)}));",
            name, args or {}, timeout=timeout)

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def delete(self):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=15)
        except Exception:
            pass
