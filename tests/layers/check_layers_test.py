#!/usr/bin/env python3
"""The layer check on small source trees: which includes it refuses and which it lets by."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

# Every tree has these, so that names resolve as in the real one.
FOLDERS = ("app", "audio", "base", "desktop", "desktop/gtk", "listening", "net", "platform",
           "platform/linux", "screen")


def run_on(files):
    with tempfile.TemporaryDirectory(prefix="lumvo-layers-") as root:
        src = Path(root) / "src"
        for folder in FOLDERS:
            (src / folder).mkdir(parents=True, exist_ok=True)
        (src / "app" / "commands.h").write_text("#pragma once\n")
        (src / "platform" / "linux" / "helpers.h").write_text("#pragma once\n")
        for name, text in files.items():
            (src / name).write_text(text)
        return subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_upward_includes_are_refused_with_file_and_line(self):
        cases = [
            ("desktop/window.cpp", '#include "app/commands.h"\n', "app"),
            ("base/text.h", "#include <app/commands.h>\n", "app"),
            ("platform/linux/keys.cpp", '#pragma once\n#  include "auth/http.h"\n', "auth"),
            ("desktop/gtk/host.cpp", '#include "../../app/commands.h"\n', "app"),
            ("platform/store.h", '#include "screen/commands.h"\n', "screen"),
            ("audio/capture.cpp", '#include "listening/session.h"\n', "listening"),
            ("desktop/gtk/run.cpp", '#include "db/history_db.h"\n', "db"),
        ]
        for name, text, target in cases:
            with self.subTest(name=name):
                result = run_on({name: text})
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                line = text.count("\n")
                self.assertIn(f"src/{name}:{line}: includes", result.stdout)
                self.assertIn(f"may not include {target}/", result.stdout)

    def test_downward_and_sideways_includes_pass(self):
        cases = [
            ("listening/session.cpp", '#include "audio/capture.h"\n#include "app/commands.h"\n'),
            ("desktop/updater.cpp", '#include "net/http_client.h"\n#include "base/utf8.h"\n'),
            ("platform/linux/keys.cpp", '#include "helpers.h"\n#include <gtk/gtk.h>\n'),
            ("audio/queue.cpp", '#include "audio/chunk.h"\n#include "platform/audio.h"\n'),
            ("desktop/notes.h", '// #include "app/commands.h" is what we never do\n'),
            ("app/run.cpp", '#include "screen/commands.h"\n#include "listening/session.h"\n'),
        ]
        for name, text in cases:
            with self.subTest(name=name):
                result = run_on({name: text})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_folder_without_sources_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory(prefix="lumvo-layers-") as root:
            result = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True,
                                    text=True)
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()
