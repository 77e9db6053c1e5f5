"""Screen reading in the real program: the page's calls reach the X screen,
Tesseract and the XTest wheel through the command table, and the replies come
back in the form the page forwards to the model."""
import base64
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import ProgramTestCase  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
