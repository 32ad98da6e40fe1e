#!/usr/bin/env python3
"""Checks of the gauntlet runner: the book it hands the manager starts at the
opening asked for and keeps every opening once, the manager is given the
clock, rule and files of the run, and the run is scored from what the manager
wrote. A stand-in manager records its arguments and plays two games.

Run as: python3 tools/test_gauntlet.py       (a second; needs no engine)
"""

import contextlib
import io
import os
import stat
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # leave no __pycache__ in tools/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gauntlet  # noqa: E402

# The stand-in writes its arguments one a line beside itself, copies the book
# it was given, and reports two games as c-gomoku-cli does: the engine wins
# the first with Black and loses the second, whose SGF ends on time right
# after the book (a start fault of the opponent's, left out by the scorer).
FAKE_MANAGER = r'''#!/usr/bin/env python3
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, 'args.txt'), 'w') as f:
    f.write('\n'.join(args) + '\n')
book = [a for a in args if a.startswith('file=')][0][5:]
with open(book) as f, open(os.path.join(here, 'book-seen.txt'), 'w') as g:
    g.write(f.read())
sgf = args[args.index('-sgf') + 1]
with open(sgf, 'a') as f:
    f.write('(;FF[4]GN[1]PB[ruvan]PW[rapfi];B[hh]C[opening move];W[hi]C[opening move];B[ii]C[150ms])\n')
    f.write('(;FF[4]GN[2]PB[rapfi]PW[ruvan];B[hh]C[opening move];W[hi]C[opening move])\n')
print('sgf = ' + sgf)
print('[1] Finished game 1 (ruvan vs rapfi): 1-0 {Black win by five connection}')
print('[2] Finished game 2 (rapfi vs ruvan): 1-0 {Black win by time forfeit}')
'''


class Gauntlet(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.book = os.path.join(self.dir.name, 'book.txt')
        with open(self.book, 'w') as f:
            f.write(''.join(f'{i},0, 0,{i}\n' for i in range(1, 8)) + '\n')
        self.manager = os.path.join(self.dir.name, 'manager')
        with open(self.manager, 'w') as f:
            f.write(FAKE_MANAGER)
        os.chmod(self.manager, os.stat(self.manager).st_mode | stat.S_IXUSR)

    def run_gauntlet(self, *extra):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = gauntlet.main(['engine-path', '--book', self.book, '--manager', self.manager,
                                    '--opponent', 'opponent-path', '--out', os.path.join(self.dir.name, 'run'),
                                    *extra])
        return status, out.getvalue()

    def test_rotation_keeps_every_opening_once(self):
        lines = ['a', '', 'b', 'c', 'd']
        self.assertEqual(gauntlet.rotated_book(lines, 1), ['a', 'b', 'c', 'd'])
        self.assertEqual(gauntlet.rotated_book(lines, 3), ['c', 'd', 'a', 'b'])
        self.assertEqual(gauntlet.rotated_book(lines, 4), ['d', 'a', 'b', 'c'])
        for bad in (0, 5):
            with self.assertRaises(ValueError):
                gauntlet.rotated_book(lines, bad)

    def test_run_is_given_its_settings_and_scored(self):
        status, out = self.run_gauntlet('--rule', '4', '--turn-ms', '200', '--games', '2', '--first-opening', '6')
        self.assertEqual(status, 0)
        with open(os.path.join(self.dir.name, 'book-seen.txt')) as f:
            self.assertEqual(f.read().split('\n')[:3], ['6,0, 0,6', '7,0, 0,7', '1,0, 0,1'])
        with open(os.path.join(self.dir.name, 'args.txt')) as f:
            args = f.read().split('\n')
        for expected in ('tc=0/0.2', 'tolerance=3', '-repeat', 'cmd=' + os.path.abspath('engine-path'),
                         'cmd=' + os.path.abspath('opponent-path')):
            self.assertIn(expected, args)
        self.assertEqual(args[args.index('-rule') + 1], '4')
        self.assertEqual(args[args.index('-games') + 1], '2')
        # One win with Black; the loss on time right after the book is left out.
        self.assertIn('1-0-0 over 1 games, score 1.000; Black 1-0-0, White 0-0-0; left out 1', out)

    def test_a_new_run_does_not_append_to_an_old_record(self):
        for _ in range(2):
            status, _ = self.run_gauntlet('--rule', '0', '--turn-ms', '1000', '--games', '2')
            self.assertEqual(status, 0)
        with open(os.path.join(self.dir.name, 'run.sgf')) as f:
            self.assertEqual(f.read().count('(;FF'), 2)
        with open(os.path.join(self.dir.name, 'args.txt')) as f:
            self.assertIn('tc=0/1', f.read().split('\n'))

    def test_bad_requests_play_nothing(self):
        for extra in (['--games', '3'], ['--games', '2', '--first-opening', '8']):
            with self.assertRaises(SystemExit):
                self.run_gauntlet('--rule', '0', '--turn-ms', '200', *extra)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, 'args.txt')))


if __name__ == '__main__':
    unittest.main()
