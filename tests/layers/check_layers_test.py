#!/usr/bin/env python3
"""The layer check itself: the project's tree passes, and a small tree with
each kind of wrong include fails naming the file, the line and both folders."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
CHECK = os.path.join(ROOT, 'scripts', 'check-layers.py')

LAYERS = """[app]
top
middle      # a comment
bottom
[tool]
tool
tool/inner
[floor]
common
"""


def run_check(root):
    return subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.mkdtemp(prefix='layers_')
        self.addCleanup(lambda: subprocess.run(['rm', '-rf', folder]))
        files = dict({'LAYERS': LAYERS}, **files)
        for name, text in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        return folder

    def test_the_project_passes(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('every include points down', result.stdout)

    def test_downward_and_floor_includes_pass(self):
        result = run_check(self.tree({
            'top/a.cpp': '#include "middle/b.h"\n#include "bottom/c.h"\n#include "common/d.h"\n#include "top/a.h"\n',
            'tool/main.cpp': '#include "tool/inner/x.h"\n#include "common/d.h"\n#include <windows.h>\n',
            'common/d.cpp': '#include "common/d.h"\n#include <stdint.h>\n#include "gtest/gtest.h"\n',
        }))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_wrong_include_is_named(self):
        cases = [
            # (file, text, what the line must say)
            ('bottom/up.cpp', '\n#include "top/a.h"\n', 'bottom/up.cpp:2: bottom/ includes top/a.h from top/, which is above it'),
            ('tool/inner/up.cpp', '#include "tool/main.h"\n', 'tool/inner/up.cpp:1: tool/inner/ includes tool/main.h from tool/, which is above it'),
            ('tool/side.cpp', '#include "bottom/c.h"\n', 'tool/side.cpp:1: tool/ includes bottom/c.h from bottom/, which is in another stack'),
            ('middle/x.cpp', '#include "tool/inner/y.h"\n', 'middle/x.cpp:1: middle/ includes tool/inner/y.h from tool/inner/, which is in another stack'),
            ('common/c.cpp', '#include "bottom/c.h"\n', 'common/c.cpp:1: common/ includes bottom/c.h from bottom/, which is in another stack'),
            ('common/w.cpp', '#include <windows.h>\n', 'common/w.cpp:1: common/ is platform-free and includes windows.h'),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                result = run_check(self.tree({name: text}))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout.splitlines())

    def test_an_unreadable_layers_file_is_a_usage_error(self):
        for layers in ['just_a_folder\n', '[only]\nfolder\n', '[a]\nx y\n[floor]\nc\n']:
            with self.subTest(layers=layers):
                result = run_check(self.tree({'LAYERS': layers}))
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == '__main__':
    unittest.main()
