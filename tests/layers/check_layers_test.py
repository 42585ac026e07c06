#!/usr/bin/env python3
"""The layering check on a small tree of its own: each case plants one file and
expects exactly one fault at the planted line, or none.

    check_layers_test.py PATH-TO-check-layers
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# A tree that keeps every rule: each layer includes what it may.
CLEAN_TREE = {
    "gif/Writer.h": "#pragma once\n#include <vector>\n",
    "simd/Level.h": "#pragma once\n#include <cstdlib>\n",
    "gif/Writer.cpp": '#include "gif/Writer.h"\n#include "Writer.h"\n#include "simd/Level.h"\n',
    "color/Quant.h": "#pragma once\n",
    "image/Img.h": "#pragma once\n",
    "video/Framewell.h": "#pragma once\n",
    "video/framewell.map": "{\n  global:\n    StartUp;\n    GetFrame;\n  local:\n    *;\n};\n",
    "video/Decode.cpp": '#include <libavcodec/avcodec.h>\n#include "video/Framewell.h"\n'
    'const char* kName = "libframewell.so";\n',
    "fine/Fine.h": '#pragma once\n#include "gif/Writer.h"\n#include "color/Quant.h"\n',
    "engine/Export.h": '#pragma once\n#include "gif/Writer.h"\n#include "fine/Fine.h"\n',
    "engine/Export.cpp": '#include "engine/Export.h"\n#include "color/Quant.h"\n'
    '#include "image/Img.h"\n#include <thread>\n',
    "engine/FramewellBinding.cpp": '#include "video/Framewell.h"\n#include <dlfcn.h>\n'
    'void* h = dlopen("libframewell.so", RTLD_NOW);\nvoid* f = dlsym(h, "GetFrame");\n',
    "app/Form1.cpp": '#include <QWidget>\n#include <QtWidgets/QDialog>\n#include <QString>\n'
    '#include "engine/Export.h"\n#include "gif/Writer.h"\n',
    "cli/Main.cpp": '#include <QImage>\n#include <QtGui/QImageWriter>\n#include "engine/Export.h"\n',
    # Not a layer: tests may reach everything.
    "tests/video/Test.cpp": '#include "video/Framewell.h"\n#include <QWidget>\n'
    "#include <libavutil/frame.h>\n",
    "bench/Bench.cpp": 'void* h = dlopen("libframewell.so", 0);\n',
}

# (planted file, its text, the fault expected, or None when it keeps the rules)
CASES = [
    ("gif/Bad.cpp", '#include "video/Framewell.h"\n', "gif/Bad.cpp:1: includes video/Framewell.h"),
    ("gif/Bad.h", '#pragma once\n#include "engine/Export.h"\n',
     "gif/Bad.h:2: includes engine/Export.h"),
    ("color/Bad.cpp", '#include "../image/Img.h"\n', "color/Bad.cpp:1: includes image/Img.h"),
    ("image/Bad.cpp", "#include <gif/Writer.h>\n", "image/Bad.cpp:1: includes gif/Writer.h"),
    ("video/Bad.cpp", '#include "color/Quant.h"\n', "video/Bad.cpp:1: includes color/Quant.h"),
    ("simd/Bad.h", '#pragma once\n#include "gif/Writer.h"\n', "simd/Bad.h:2: includes gif/Writer.h"),
    ("simd/Bad.h", "#include <libavutil/cpu.h>\n", "includes <libavutil/cpu.h>, FFmpeg"),
    ("gif/Bad.cpp", "#include <vector>\n#include <libavcodec/avcodec.h>\n",
     "gif/Bad.cpp:2: includes <libavcodec/avcodec.h>, FFmpeg"),
    ("engine/Bad.cpp", "#include <QString>\n", "engine/Bad.cpp:1: includes <QString>, Qt"),
    ("engine/Bad.cpp", "#include <QtCore/qglobal.h>\n", "includes <QtCore/qglobal.h>, Qt"),
    ("engine/Bad.cpp", "#include <libavutil/frame.h>\n", "includes <libavutil/frame.h>, FFmpeg"),
    ("engine/Bad.cpp", "#include <QtWidgets/QDialog>\n", "includes <QtWidgets/QDialog>, Qt Widgets"),
    ("engine/Bad.cpp", '#include "app/Form1.h"\n', "engine/Bad.cpp:1: includes app/Form1.h"),
    ("engine/Bad.cpp", '#include "video/Framewell.h"\n', "includes video/Framewell.h"),
    ("app/Bad.cpp", "#include <libswscale/swscale.h>\n", "includes <libswscale/swscale.h>, FFmpeg"),
    ("app/Bad.cpp", '#include "video/Framewell.h"\n', "app/Bad.cpp:1: includes video/Framewell.h"),
    ("app/Bad.cpp", '\nvoid* h = dlopen("x.so", 0);\n', "app/Bad.cpp:2: names dlopen"),
    ("cli/Bad.cpp", "#include <QWidget>\n", "cli/Bad.cpp:1: includes <QWidget>, Qt Widgets"),
    ("cli/Bad.cpp", 'const char* n = "libframewell.so";\n', "cli/Bad.cpp:1: names libframewell"),
    ("cli/Bad.cpp", 'auto f = Bind("GetFrame");\n', 'cli/Bad.cpp:1: names the export "GetFrame"'),
    ("fine/Bad.cpp", '#include "image/Img.h"\n', "fine/Bad.cpp:1: includes image/Img.h"),
    ("fine/Bad.cpp", "#include <QString>\n", "fine/Bad.cpp:1: includes <QString>, Qt"),
    ("fine/Bad.cpp", "#include <libavutil/frame.h>\n", "includes <libavutil/frame.h>, FFmpeg"),
    ("render/Thing.cpp", "int x;\n", "render/Thing.cpp: no layer rule"),
    # Kept rules: comments do not count, names that only resemble an export
    # are free, a header's own folder and the binding's exceptions hold.
    ("gif/Ok.cpp", '// #include "video/Framewell.h"\n/* #include <QString>\n dlopen( */\n', None),
    ("gif/Ok.cpp", 'const char* s = "// #include <QString>";\n', None),
    ("engine/Ok.cpp", 'const char* s = "GetFrames";\nint GetFrame();\n', None),
    ("engine/FramewellBinding.h", 'const char* kFile = "libframewell.so";\n', None),
    ("app/Ok.cpp", '#include <QDialog>\n#include "engine/Export.h"\n', None),
    ("cli/Ok.cpp", '#include <QGuiApplication>\n#include "fine/Fine.h"\n', None),
    ("video/Ok.cpp", '#include "simd/Level.h"\n', None),
    ("color/Ok.cpp", '#include "../simd/Level.h"\n', None),
    ("tests/gif/Any.cpp", '#include "video/Framewell.h"\n#include <QDialog>\n', None),
]


def run_checker(root, widgets):
    return subprocess.run([sys.executable, CHECKER, "--qt-widgets-dir", widgets, root],
                          capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check-layers-")
        self.widgets = os.path.join(self.tmp, "QtWidgets")
        os.makedirs(self.widgets)
        for name in ("QWidget", "QDialog"):
            open(os.path.join(self.widgets, name), "w").close()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def tree(self, name, planted=None):
        root = os.path.join(self.tmp, name)
        files = dict(CLEAN_TREE)
        if planted:
            files[planted[0]] = planted[1]
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        return root

    def test_clean_tree_passes(self):
        r = run_checker(self.tree("clean"), self.widgets)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.count(":"), 1, r.stdout)  # only the summary line

    def test_planted_files(self):
        for i, (rel, text, fault) in enumerate(CASES):
            with self.subTest(file=rel, text=text):
                r = run_checker(self.tree(f"case{i}", (rel, text)), self.widgets)
                faults = r.stdout.splitlines() if r.returncode else []
                if fault is None:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertEqual(len(faults), 1, r.stdout)
                    self.assertIn(fault, faults[0])


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
