"""Screen reading in the real program: the page's calls reach the X screen,
Tesseract and the XTest wheel through the command table, and the replies come
back in the form the page forwards to the model. Every read shows what lies
behind the program's own windows."""
import base64
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import ENTER, ProgramTestCase, stop_pid, wait_until  # noqa: E402
from images import decode_png  # noqa: E402
from x_windows import move_pointer, server_rect  # noqa: E402


def png_header(url):
    """(width, height, bit depth, colour type) of a PNG data URL."""
    prefix = "data:image/png;base64,"
    assert url.startswith(prefix), url[:40]
    body = url[len(prefix):]
    assert len(body) % 4 == 0 and "\n" not in body
    raw = base64.b64decode(body, validate=True)
    assert raw[:8] == b"\x89PNG\r\n\x1a\n" and raw[12:16] == b"IHDR"
    return struct.unpack(">IIBB", raw[16:26])


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                         text=True, check=True, timeout=10).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


class ScreenReadingTest(ProgramTestCase):
    """Two monitors of 1920 x 1080 (scripts/test-env.sh), so every image is
    scaled to 1568 x 882."""

    def test_images_of_the_monitor_under_the_overlay_and_of_every_monitor(self):
        page = self.page
        for label in ("main", "settings"):  # any calling window will do
            page.use(label)
            self.assertEqual(png_header(page.ok("capture_screen", timeout=60)), (1568, 882, 8, 6))
        page.use("main")
        urls = page.ok("capture_screen_all", timeout=60)
        self.assertEqual([png_header(u) for u in urls], [(1568, 882, 8, 6)] * 2)

    def test_text_of_every_monitor_ends_each_with_a_line_feed(self):
        page = self.page
        page.use("main")
        self.assertIsInstance(page.ok("ocr_screen", timeout=120), str)
        text = page.ok("ocr_screen_all", timeout=120)
        self.assertTrue(text.endswith("\n"), repr(text))
        self.assertGreaterEqual(text.count("\n"), 2)

    def test_scroll_capture_answers_each_screen_and_puts_the_pointer_back(self):
        page = self.page
        page.use("main")
        subprocess.run(["xdotool", "mousemove", "50", "60"], check=True, timeout=10)
        self.assertEqual(pointer(), (50, 60))
        urls = page.ok("capture_screen_scroll", {"frames": 2}, timeout=120)
        self.assertEqual([png_header(u) for u in urls], [(1568, 882, 8, 6)] * 2)
        self.assertEqual(pointer(), (50, 60))
        text = page.ok("ocr_screen_scroll", {"frames": 0}, timeout=120)
        self.assertTrue(text.endswith("\n"), repr(text))
        self.assertEqual(pointer(), (50, 60))
        self.assertEqual(
            page.invoke("capture_screen_scroll", {"frames": -1}),
            {"err": "argument `frames` of command `capture_screen_scroll` is invalid: "
                    "invalid value: integer `-1`, expected u32"})


TOKEN = "e2e-screen-token"
# A page of known words on a known colour, free of text between its lines.
PAGE_COLOUR = (244, 232, 176)
PAGE_SIZE = (1600, 900)
PAGE_LINES = ["Harbour lanterns glowed", "beneath quiet copper skies",
              "while ninety orchards", "waited for the autumn", "ferry to Greystone"]
PAGE_WORDS = ["harbour", "lanterns", "glowed", "beneath", "copper", "skies", "orchards", "autumn",
              "ferry", "greystone"]
LINE_STEP, FIRST_BASELINE, POINT_SIZE = 170, 130, 64
# The overlay's own words: its brand, a button's tooltip, a question and its answer.
QUESTION = "Zebracorn marmalade question"
ANSWER_WORDS = ["Quokka", "tangerine", "answer"]
OVERLAY_WORDS = ["lumvo", "read screen", "zebracorn", "marmalade", "quokka", "tangerine"]


class ThePage:
    """The page of known words in a window of another program on the right monitor."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "harbour.png")
        args = ["convert", "-size", f"{PAGE_SIZE[0]}x{PAGE_SIZE[1]}",
                "xc:rgb({},{},{})".format(*PAGE_COLOUR), "-fill", "black", "-font", "DejaVu-Sans",
                "-pointsize", str(POINT_SIZE)]
        for i, line in enumerate(PAGE_LINES):
            args += ["-annotate", f"+80+{FIRST_BASELINE + i * LINE_STEP}", line]
        subprocess.run(args + [self.path], check=True, timeout=60)
        self.proc = subprocess.Popen(["display", "-title", "harbour", "-geometry", "+2040+60",
                                      self.path], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.wid = wait_until(lambda: self.find(), 30, what="the page's window")
        # Placed and drawn.
        wait_until(lambda: server_rect(self.wid)[2:] == PAGE_SIZE, 30, what="the page's size")
        time.sleep(1)
        self.rect = server_rect(self.wid)

    def find(self):
        out = subprocess.run(["xdotool", "search", "--name", "^harbour$"], capture_output=True,
                             text=True, timeout=10).stdout.split()
        return out[0] if out else None

    def text_free_rows(self):
        """Screen rows (y) across the page where no glyph reaches."""
        top = self.rect[1]
        return [top + FIRST_BASELINE + i * LINE_STEP + 60 for i in range(len(PAGE_LINES) - 1)]

    def stop(self):
        stop_pid(self.proc.pid)
        self.proc.wait(timeout=10)


class OverlayLeftOutTest(ProgramTestCase):
    """The overlay, signed in and holding a chat, centred over a window of
    known words on the second monitor: every read shows that window, and none
    of the overlay's words."""

    chat_log = os.path.join(tempfile.mkdtemp(prefix="lumvo-chat-log-"), "chat.jsonl")
    BACKEND_ARGS = ("--token", TOKEN, "--require-token", "--chat-words", " ".join(ANSWER_WORDS),
                    "--chat-delay-ms", "20", "--chat-log", chat_log)
    STORED_TOKEN = TOKEN

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = tempfile.TemporaryDirectory(prefix="lumvo-screen-page-")
        try:
            cls.the_page = ThePage(cls.folder.name)
            cls.put_overlay_over_the_page()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "the_page", None):
            cls.the_page.stop()
        if getattr(cls, "folder", None):
            cls.folder.cleanup()
        super().tearDownClass()

    @classmethod
    def put_overlay_over_the_page(cls):
        page = cls.page
        page.use("main")
        wait_until(lambda: page.exists("[data-testid=composer-input]"), 60, what="the overlay")
        page.send_keys("[data-testid=composer-input]", QUESTION + ENTER)
        wait_until(lambda: page.script(
            "return [...document.querySelectorAll('[data-testid=bubble]')]"
            ".some(b => b.textContent.includes('tangerine'))"), 60, what="the answer")
        wait_until(lambda: page.script("return document.querySelector('.dots') === null"), 30,
                   what="the end of the reply")
        # Expanded, so that the chat shows.
        if page.script("return document.querySelector('[data-testid=btn-expand]')"
                       ".getAttribute('aria-label') === 'Expand'"):
            page.click("[data-testid=btn-expand]")
        wait_until(lambda: page.ok("window:outer_size")["height"] >= 512, 30, what="the expansion")
        x, y, w, h = cls.the_page.rect
        size = page.ok("window:outer_size")
        cls.overlay = (x + (w - size["width"]) // 2, y + (h - size["height"]) // 2,
                       size["width"], size["height"])
        page.ok("window:set_position", {"x": cls.overlay[0], "y": cls.overlay[1]})
        # The pointer on the Read screen button: its tooltip shows.
        button = page.script("const r = document.querySelector('[data-testid=btn-read]')"
                             ".getBoundingClientRect(); return [r.left + r.width / 2,"
                             " r.top + r.height / 2]")
        move_pointer(int(cls.overlay[0] + button[0]), int(cls.overlay[1] + button[1]))
        time.sleep(1)

    def asked(self):
        """The "/chat" bodies so far."""
        if not os.path.exists(self.chat_log):
            return []
        with open(self.chat_log) as f:
            return f.read().splitlines()

    def assert_the_page_without_the_overlay(self, text):
        lower = text.lower()
        found = [w for w in PAGE_WORDS if w in lower]
        self.assertGreaterEqual(len(found), len(PAGE_WORDS) - 2, text)
        self.assertEqual([w for w in OVERLAY_WORDS if w in lower], [], text)

    def test_text_recognition_reads_what_lies_behind_the_overlay(self):
        self.page.use("main")
        self.assert_the_page_without_the_overlay(self.page.ok("ocr_screen", timeout=120))

    def test_the_image_has_the_pages_colour_where_the_overlay_stands(self):
        self.page.use("main")
        width, height, rows = decode_png(self.page.ok("capture_screen", timeout=60))
        self.assertEqual((width, height), (1568, 882))
        scale = 1568 / 1920
        ox, oy, ow, oh = self.overlay
        points = [(x, y) for y in self.the_page.text_free_rows() if oy + 8 < y < oy + oh - 8
                  for x in range(ox + 8, ox + ow - 8, 40)]
        self.assertGreater(len(points), 20)
        wrong = []
        for x, y in points:
            px, py = round((x - 1920) * scale), round(y * scale)
            colour = tuple(rows[py][px * 4:px * 4 + 3])
            if max(abs(a - b) for a, b in zip(colour, PAGE_COLOUR)) > 3:
                wrong.append(((x, y), colour))
        self.assertEqual(wrong, [])

    def test_a_manual_capture_keeps_views_of_the_page_alone(self):
        page = self.page
        page.use("settings")
        page.click("[data-testid=tab-screen]")
        if not page.script("return document.querySelector('[data-testid=ocr-mode]')"
                           ".getAttribute('aria-checked') === 'true'"):
            page.click("[data-testid=ocr-mode]")
        page.use("main")
        time.sleep(0.5)  # the overlay has the setting
        asked = len(self.asked())
        page.click("[data-testid=btn-scroll]")
        tip = "return document.querySelector('[data-testid=btn-scroll]').dataset.tip"
        wait_until(lambda: int(re.search(r"(\d+) views?", page.script(tip)).group(1)), 60,
                   what="a kept view")
        page.click("[data-testid=btn-scroll]")
        bodies = wait_until(lambda: self.asked()[asked:], 60, what="the request with the views")
        content = json.loads(bodies[-1])["messages"][-1]["content"]
        header = re.search(r"--- Screen text \(OCR, \d+ views\) ---\n", content)
        self.assertTrue(header, content)
        self.assert_the_page_without_the_overlay(content[header.end():])


if __name__ == "__main__":
    unittest.main()
