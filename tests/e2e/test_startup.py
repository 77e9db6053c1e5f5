"""The real program under Xvfb, driven through WebDriver: start-up, both
windows and their pages, the bridge both ways, and the setup log."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver, Session  # noqa: E402

BINARY = os.environ["LUMVO_BINARY"]
ARTIFACTS = os.environ.get("LUMVO_ARTIFACTS", "build/screenshots")


def wait_until(fn, timeout=20, step=0.2):
    deadline = time.time() + timeout
    while True:
        value = fn()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lumvo-e2e-")
        cls.env = dict(os.environ)
        cls.env["XDG_DATA_HOME"] = os.path.join(cls.tmp.name, "data")
        cls.env["LUMVO_BACKEND_URL"] = "http://127.0.0.1:9"  # nothing answers there
        # An opener that only records what it was asked to open.
        bin_dir = os.path.join(cls.tmp.name, "bin")
        os.makedirs(bin_dir)
        cls.opened = os.path.join(cls.tmp.name, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{cls.opened}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        cls.env["PATH"] = bin_dir + os.pathsep + cls.env["PATH"]
        # What a run that ended during an update download leaves beside the
        # executable, and a file that only looks similar.
        exe_dir = os.path.dirname(os.path.realpath(BINARY))
        cls.stale = os.path.join(exe_dir, ".lumvo-update-e2eOld")
        cls.not_stale = os.path.join(exe_dir, ".lumvo-update-e2e-kept")
        for path in (cls.stale, cls.not_stale):
            with open(path, "w") as f:
                f.write("half a release")
            cls.addClassCleanup(lambda p=path: os.path.lexists(p) and os.remove(p))
        cls.log_path = os.path.join(cls.tmp.name, "driver.log")
        cls.driver = Driver(cls.log_path, env=cls.env)
        try:
            cls.session = Session(cls.driver, BINARY)
            handles = cls.session.handles()
            cls.windows = {}
            for h in handles:
                cls.session.switch(h)
                label = wait_until(lambda: cls.session.script(
                    "return window.__lumvo ? window.__lumvo.label : null"))
                cls.windows[label] = h
            cls.session.switch(cls.windows["main"])
        except Exception:
            cls.driver.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.stop()
        cls.tmp.cleanup()

    def in_window(self, label):
        self.session.switch(self.windows[label])

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def test_both_windows_load_the_embedded_page(self):
        self.assertEqual(set(self.windows), {"main", "settings"})
        for label in ("main", "settings"):
            self.in_window(label)
            url = self.session.script("return document.location.href")
            self.assertEqual(url, "lumvo://localhost/index.html")
            scripts = self.session.script(
                "return [...document.querySelectorAll('script')].map(s => s.src)")
            self.assertEqual(len(scripts), 1)
            self.assertRegex(scripts[0], r"^lumvo://localhost/assets/index-[\w-]+\.js$")
            rendered = wait_until(lambda: self.session.script(
                "return document.getElementById('root').childElementCount > 0"))
            self.assertTrue(rendered, f"the page of {label} rendered nothing")

    def test_command_round_trip_keeps_key_order(self):
        self.in_window("main")
        reply = self.session.async_script(
            "const done = arguments[0];"
            "window.__lumvo.invoke('stt_status', {}).then(v => done(Object.keys(v).join(',') + '|' +"
            " v.engine + '|' + v.key_present), e => done('err: ' + e));")
        self.assertEqual(reply, "engine,key_present|deepgram|false")

    def test_errors_come_back_as_text(self):
        cases = [
            ("get_messages", {}, "command `get_messages` is missing the argument `conversationId`"),
            ("add_message", {"conversationId": "5", "role": "user", "content": "x"},
             "argument `conversationId` of command `add_message` is invalid: "
             "invalid type: string \"5\", expected i64"),
            ("Get_messages", {}, "command `Get_messages` not found"),
            ("get_messages ", {}, "command `get_messages ` not found"),
            ("global_shortcut:register", {}, "Command global_shortcut:register not allowed by ACL"),
            ("open_url", {"url": "file:///etc/passwd"},
             "could not open browser: unsupported URL scheme"),
        ]
        self.in_window("main")
        for name, args, text in cases:
            with self.subTest(name=name):
                self.assertEqual(self.session.invoke(name, args), {"err": text})

    def test_host_event_reaches_both_pages(self):
        for label in ("main", "settings"):
            self.in_window(label)
            self.session.script(
                "window.__seen = []; window.__lumvo.listen('click-through-changed',"
                " p => window.__seen.push(p));")
        self.in_window("main")
        self.assertEqual(self.session.invoke("set_click_through", {"enabled": True}), {"ok": None})
        self.assertEqual(self.session.invoke("set_click_through", {"enabled": False}), {"ok": None})
        for label in ("main", "settings"):
            self.in_window(label)
            seen = wait_until(lambda: (lambda s: s if len(s) >= 2 else None)(
                self.session.script("return window.__seen")))
            self.assertEqual(seen, [True, False], label)

    def test_settings_window_is_parked(self):
        self.in_window("settings")
        self.assertEqual(self.session.invoke("window:outer_position"),
                         {"ok": {"x": -32000, "y": -32000}})
        self.in_window("main")
        self.assertEqual(self.session.invoke("open_settings_window"), {"ok": None})
        self.in_window("settings")
        placed = self.session.invoke("window:outer_position")["ok"]
        self.assertGreater(placed["x"], -1000)
        self.in_window("main")
        self.assertEqual(self.session.invoke("close_settings_window"), {"ok": None})
        self.in_window("settings")
        self.assertEqual(self.session.invoke("window:outer_position"),
                         {"ok": {"x": -32000, "y": -32000}})

    def test_setup_reports_the_overlay_affinity(self):
        line = wait_until(lambda: re.search(
            r"^\[capture\] hwnd=0x[0-9a-f]+ display affinity = 0x11 \(enabled=true\)$",
            self.log(), re.M))
        self.assertTrue(line, self.log()[-2000:])
        self.assertNotIn("[db] init failed", self.log())

    def test_start_removes_a_stale_update_download(self):
        self.assertFalse(os.path.exists(self.stale))
        self.assertTrue(os.path.exists(self.not_stale))

    def test_second_instance_leaves(self):
        proc = subprocess.run([BINARY], env=self.env, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"[app] another Lumvo is already running", proc.stderr)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_links_leave_only_for_the_browser(self):
        self.in_window("main")
        cases = [("https://example.test/blank", "_blank", True),
                 ("ftp://example.test/file", "_blank", False),
                 ("https://example.test/same-tab", "", False)]
        for href, target, opens in cases:
            with self.subTest(href=href):
                element = self.session.call("POST", "/execute/sync", {"args": [href, target], "script":
                    "const a = document.createElement('a'); a.href = arguments[0];"
                    "if (arguments[1]) a.target = arguments[1]; a.textContent = 'link';"
                    "a.style = 'position:fixed;left:200px;top:200px;z-index:99999;font-size:30px';"
                    "document.body.appendChild(a); return a;"})
                element_id = next(iter(element.values()))
                self.session.call("POST", f"/element/{element_id}/click", {})
                if opens:
                    self.assertTrue(wait_until(lambda: href in self.opened_urls()), href)
                else:
                    time.sleep(0.5)
                    self.assertNotIn(href, self.opened_urls())
                self.assertEqual(self.session.script("return document.location.href"),
                                 "lumvo://localhost/index.html")
                self.session.script("document.querySelectorAll('a').forEach(a => a.remove())")

    def test_zz_screenshot(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.in_window("main")
        time.sleep(1)
        self.session.screenshot(os.path.join(ARTIFACTS, "overlay.png"))
        subprocess.run(["import", "-window", "root", "-crop", "1920x1080+0+0",
                        os.path.join(ARTIFACTS, "desktop.png")], check=False, timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
