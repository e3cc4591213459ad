#!/usr/bin/env python3
"""`make demo` on a test build that is up to date builds nothing: make runs no
interface build and ninja finds no work (the asset store and the link stay)."""
import os
import subprocess
import sys
import unittest

SOURCE, BUILD = sys.argv.pop(1), sys.argv.pop(1)


class DemoRebuildsNothing(unittest.TestCase):
    def test_an_unchanged_tree_is_not_built_again(self):
        env = dict(os.environ, DISPLAY=os.environ.get('DISPLAY') or ':0')
        planned = subprocess.run(['make', '-n', '--no-print-directory', '-C', SOURCE, 'demo', f'TEST={BUILD}'],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(planned.returncode, 0, planned.stdout)
        self.assertIn('cmake --build', planned.stdout)
        self.assertNotIn('vite build', planned.stdout)
        self.assertNotIn('rm -rf', planned.stdout)
        # A dry run cannot re-check CMake's globs, so it always plans a
        # reconfigure: ask ninja for real, on a tree it should find done.
        ninja = subprocess.run(['ninja', '-C', BUILD, 'quenfold-studio'],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(ninja.returncode, 0, ninja.stdout)
        self.assertIn('no work to do', ninja.stdout)

    def test_a_demo_without_a_display_stops_before_building(self):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        planned = subprocess.run(['make', '-n', '--no-print-directory', '-C', SOURCE, 'demo', f'TEST={BUILD}'],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        # Under -n the check is printed, not run: run it for real on its own.
        self.assertLess(planned.stdout.find('WAYLAND_DISPLAY'), planned.stdout.find('make-test-keys'))
        real = subprocess.run(['make', '--no-print-directory', '-C', SOURCE, 'demo', f'TEST={BUILD}'],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertNotEqual(real.returncode, 0)
        self.assertIn('make demo needs a desktop session', real.stdout)
        self.assertNotIn('make-test-keys', real.stdout)


if __name__ == '__main__':
    unittest.main()
