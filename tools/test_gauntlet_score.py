#!/usr/bin/env python3
"""Checks of the gauntlet score: games read from c-gomoku-cli's output as it
really interleaves, and the start-of-game forfeits left out by the SGF.

Run as: python3 tools/test_gauntlet_score.py       (a second; needs no engine)
"""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # leave no __pycache__ in tools/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gauntlet_score  # noqa: E402


def run_output(sgf_line):
    # Game 3's line is cut by the other slot's error text, which then ends
    # with the rest of the line; the running score after it belongs to game
    # 3, not to game 4. Games 1 and 5 end on time, one at once after the
    # book, one late in the game.
    return f"""Global Options:
openings = book.txt
{sgf_line}
---------------------------
[1] Started game 1 of 6 (ruvan vs rapfi)
[1] Finished game 1 (ruvan vs rapfi): 0-1 {{White win by time forfeit}}
Score of ruvan vs rapfi: 0 - 1 - 0  [0.000] 1
[2] Finished game 2 (rapfi vs ruvan): 1-0 {{Black win by five connection}}
Score of ruvan vs rapfi: 0 - 2 - 0  [0.000] 2
[1] Finished game 3 (ruvan vs rapfi): 1-0 {{Black win [2] engine rapfi output error: Unknown command: 15
by five connection}}
Score of ruvan vs rapfi: 1 - 2 - 0  [0.333] 3
[2] Finished game 4 (rapfi vs ruvan): 0-1 {{White win by five connection}}
Score of ruvan vs rapfi: 2 - 2 - 0  [0.500] 4
[1] Finished game 5 (rapfi vs ruvan): 0-1 {{White win by time forfeit}}
Score of ruvan vs rapfi: 3 - 2 - 0  [0.600] 5
[2] Finished game 6 (ruvan vs rapfi): 1/2-1/2 {{Draw by fullfilled board}}
Score of ruvan vs rapfi: 3 - 2 - 1  [0.583] 6
"""


def sgf_game(number, black, white, stones):
    book = ';B[hh]C[opening move];W[hi]C[opening move];B[ii]C[opening move]'
    rest = ''.join(f';{"WB"[i % 2]}[{chr(97 + i)}a]C[150ms]' for i in range(stones - 3))
    return f'(;FF[4]GM[4]GN[{number}]PB[{black}]PW[{white}]RE[?]\n{book}\n{rest})\n\n'


SGF = (sgf_game(1, 'ruvan', 'rapfi', 3) + sgf_game(2, 'rapfi', 'ruvan', 40) + sgf_game(3, 'ruvan', 'rapfi', 29) +
       sgf_game(4, 'rapfi', 'ruvan', 50) + sgf_game(5, 'rapfi', 'ruvan', 37) + sgf_game(6, 'ruvan', 'rapfi', 225))


class GauntletScore(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def score(self, *paths, name='ruvan'):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = gauntlet_score.main([*paths, '--name', name])
        return status, out.getvalue().splitlines()

    def test_results_by_game_line_and_start_forfeits_left_out(self):
        self.write('games.sgf', SGF)
        # The manager's path is relative to where it ran: found beside the output.
        out = self.write('run.txt', run_output('sgf = elsewhere/games.sgf'))
        status, lines = self.score(out)
        self.assertEqual(status, 0)
        # Game 1 (forfeit right after the book) is out; game 5 (forfeit at
        # stone 37) counts as the win it was; game 3 is Ruvan's Black win
        # whatever text the other slot wrote into its line.
        self.assertEqual(lines, [f"{out}: 3-1-1 over 5 games, score 0.700; Black 1-0-1, White 2-1-0; "
                                 "left out 1 [(1, 'L')]"])

    def test_without_an_sgf_nothing_is_left_out(self):
        out = self.write('run.txt', run_output('pgn = '))
        status, lines = self.score(out)
        self.assertEqual(status, 0)
        self.assertEqual(lines, [f"{out}: 3-2-1 over 6 games, score 0.583; Black 1-1-1, White 2-1-0; left out 0 "
                                 "(no SGF named: nothing left out)"])

    def test_runs_pool_and_the_other_engine_is_scored_from_its_side(self):
        self.write('games.sgf', SGF)
        first = self.write('a.txt', run_output('sgf = games.sgf'))
        second = self.write('b.txt', run_output('sgf = games.sgf'))
        status, lines = self.score(first, second)
        self.assertEqual(status, 0)
        self.assertEqual(lines[-1], "all: 6-2-2 over 10 games, score 0.700; Black 2-0-2, White 4-2-0; left out 2")
        status, lines = self.score(first, name='rapfi')
        self.assertEqual(lines, [f"{first}: 1-3-1 over 5 games, score 0.300; Black 1-2-0, White 0-1-1; "
                                 "left out 1 [(1, 'W')]"])

    def test_an_output_without_the_engine_fails(self):
        out = self.write('run.txt', run_output('pgn = '))
        with contextlib.redirect_stderr(io.StringIO()):
            status, lines = self.score(out, name='pisq')
        self.assertEqual((status, lines), (1, []))


if __name__ == '__main__':
    unittest.main()
