#!/usr/bin/env python3
"""scripts/check-includes against the real tree, and against small trees that break
the layering of docs/CODING.md in one place each: the check must fail there, naming
the file and the line, and pass on the allowed cases."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-includes")

# (file, its text, the forbidden line's number or None when allowed)
CASES = [
    ("cycle/a.cpp", '#include "cycle/logs.h"\n#include "platform/explorer1.h"\n', 2),
    ("extraction/b.h", "#pragma once\n#include <QString>\n", 2),
    ("boxoffice/c.cpp", '#include "cycle/import_cycle.h"\n', 1),
    ("boxoffice/d.cpp", '#include "cycle/logs.h"\n#include "extraction/x.h"\n', None),
    ("base/e.cpp", '#include <string>\n\n#include "settings/settings.h"\n', 3),
    ("settings/f.cpp", '#include "f.h"\n#include <libsecret/secret.h>\n', 2),
    ("platform/sqlite/g.cpp", '#include "shell/kelvo2_dlg.h"\n', 1),
    ("platform/sqlite/h.cpp", '#include <QSqlQuery>\n#include "h.h"\n#include "boxoffice/x.h"\n',
     None),
    ("tools/i.cpp", '#include "shell/cycle_adapters.h"\n', 1),
    ("cycle/j.cpp", '  #  include "../platform/qt_text.h"\n', 1),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True,
                          text=True)


class CheckIncludes(unittest.TestCase):
    def test_the_tree_keeps_its_layering(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_forbidden_include_is_named_by_file_and_line(self):
        for path, text, bad_line in CASES:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "docs"))
                shutil.copy(os.path.join(SOURCE, "docs", "CODING.md"),
                            os.path.join(root, "docs"))
                os.makedirs(os.path.join(root, os.path.dirname(path)))
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
                result = run(root)
                if bad_line is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"{path}:{bad_line}: ", result.stderr)
                    self.assertEqual(result.stderr.count("may not include"), 1, result.stderr)

    def test_a_tree_without_the_matrix_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "CODING.md"), "w") as f:
                f.write("# Coding guide\n")
            result = run(root)
            self.assertEqual(result.returncode, 2)
            self.assertIn("Which folder may include which", result.stderr)


if __name__ == "__main__":
    unittest.main()
