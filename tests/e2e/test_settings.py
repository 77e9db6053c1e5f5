"""The settings window end to end: the overlay's Settings button brings it
beside the overlay on the overlay's monitor, an opacity changed there reaches
the overlay at once, and the value is kept in "settings.json" for the next run."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (  # noqa: E402
    ProgramTestCase, overlay_shown, wait_until)

PARKED = {"x": -32000, "y": -32000}
GAP = 16
ARROW_LEFT = "\ue012"


def beside(main_pos, main_size, settings_size, monitor):
    """Where the settings window belongs: right, left, below or above the
    overlay, the first that fits on the overlay's monitor (physical pixels)."""
    mx, my = main_pos["x"], main_pos["y"]
    mw, mh = main_size["width"], main_size["height"]
    sw, sh = settings_size["width"], settings_size["height"]
    left, top = monitor["position"]["x"], monitor["position"]["y"]
    right, bottom = left + monitor["size"]["width"], top + monitor["size"]["height"]
    y0 = min(max(bottom - sh, top), max(my, top))
    x0 = min(max(mx, left), max(right - sw, left))
    if mx + mw + GAP + sw <= right:
        return {"x": mx + mw + GAP, "y": y0}
    if mx - sw - GAP >= left:
        return {"x": mx - sw - GAP, "y": y0}
    if my + mh + GAP + sh <= bottom:
        return {"x": x0, "y": my + mh + GAP}
    if my - sh - GAP >= top:
        return {"x": x0, "y": my - sh - GAP}
    return {"x": min(max(mx + mw + GAP, left), max(right - sw, left)), "y": y0}


class SettingsWindowTest(ProgramTestCase):
    """The tests run in order on one program and one data folder."""

    BACKEND_ARGS = ()
    STORED_TOKEN = "e2e-settings-token"

    def panel_alpha(self):
        self.page.use("main")
        return self.page.script(
            "return [getComputedStyle(document.documentElement).getPropertyValue('--panel-alpha')"
            ".trim(), getComputedStyle(document.querySelector('[data-testid=overlay]'))"
            ".backgroundColor]")

    def open_settings(self):
        page = self.page
        wait_until(lambda: overlay_shown(page), 30, what="the overlay")
        # The button toggles: press it only while the window is parked.
        page.use("settings")
        if page.ok("window:outer_position") == PARKED:
            page.use("main")
            page.click("[data-testid=btn-settings]")
            page.use("settings")
        return wait_until(lambda: (lambda p: p if p != PARKED else None)(
            page.ok("window:outer_position")), 30, what="the settings window to be placed")

    def test_1_settings_window_opens_beside_the_overlay(self):
        page = self.page
        page.use("settings")
        self.assertEqual(page.ok("window:outer_position"), PARKED)
        placed = self.open_settings()
        settings_size = page.ok("window:outer_size")
        page.use("main")
        expected = beside(page.ok("window:outer_position"), page.ok("window:outer_size"),
                          settings_size, page.ok("window:current_monitor"))
        self.assertEqual(placed, expected)
        page.use("settings")
        page.find_wait("[data-testid=settings-panel]")
        self.assertFalse(page.exists("[data-testid=locked-card]"))
        # The overlay marks its Settings button as active while the window is open.
        page.use("main")
        self.assertTrue(page.script(
            "return document.querySelector('[data-testid=btn-settings]')"
            ".classList.contains('active')"))

    def test_2_opacity_reaches_the_overlay_and_survives_a_restart(self):
        page = self.page
        self.open_settings()
        self.assertEqual(self.panel_alpha(), ["0.92", "rgba(13, 15, 21, 0.92)"])
        page.use("settings")
        page.click("[data-testid=tab-general]")
        # Real key presses on the slider: 37 steps of 0.01 down from 0.92.
        page.send_keys("[data-testid=opacity]", ARROW_LEFT * 37)
        self.assertEqual(page.script(
            "return document.querySelector('[data-testid=opacity]').value"), "0.55")
        wait_until(lambda: self.panel_alpha() == ["0.55", "rgba(13, 15, 21, 0.55)"], 30,
                   what="the overlay's new opacity")
        stored = wait_until(lambda: (lambda s: s if s.get("opacity") == 0.55 else None)(
            self.program.settings_file()), 30, what='opacity in "settings.json"')
        self.assertEqual(stored["fieldOpacity"], 0.5)

        page = self.__class__.page = self.program.restart()
        wait_until(lambda: overlay_shown(page), 30, what="the overlay after the restart")
        wait_until(lambda: self.panel_alpha() == ["0.55", "rgba(13, 15, 21, 0.55)"], 30,
                   what="the stored opacity in the overlay")
        page.use("settings")
        wait_until(lambda: page.script(
            "const s = document.querySelector('[data-testid=opacity]');"
            "return s !== null && s.value === '0.55'"), 30,
            what="the stored opacity in the settings window")
        self.assertEqual(self.program.settings_file()["opacity"], 0.55)

    def test_3_the_protection_switch_says_it_has_no_effect_on_x11(self):
        page = self.page
        self.open_settings()
        page.use("settings")
        page.click("[data-testid=tab-general]")
        note = page.find_wait("[data-testid=content-protection-note]")
        self.assertTrue(note)
        self.assertEqual(page.script(
            "const s = document.querySelector('[data-testid=content-protection]');"
            "return [s.disabled, s.getAttribute('aria-checked')]"), [True, "false"])
        # Still switched on and reported as before.
        self.assertRegex(self.program.log(), r"\[capture\] hwnd=0x[0-9a-f]+ display affinity = "
                                             r"0x11 \(enabled=true\)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
