#!/usr/bin/env python3
"""Score of one engine over c-gomoku-cli runs, without the games lost to a
manager-side fault at their start.

    python3 tools/gauntlet_score.py OUT.txt [OUT.txt ...] [--name ruvan]

Each OUT.txt is c-gomoku-cli's standard output of one run. A game counts by
the result token of its "Finished game" line (1-0 Black won, 0-1 White won,
1/2-1/2) and the engine's colour in the pairing printed there; the running
"Score of" lines are not used, because the two game slots write into one
stream and another slot's error text can land inside a line, which would
shift a running total onto the wrong game.

A game that ended on time with at most one stone played after the book's
(the SGF's "opening move" stones) is left out: the sparring engine sometimes
answers START with an error, and the manager then scores the game as a loss
on time for whichever side is to move. The SGF file is the one the run's
header names (its `sgf =` line, as it stands or beside OUT.txt), so the games must have been played with
`-sgf`; without it no game is left out, and the tool says so.

Prints one line per run and one for all of them: wins, losses and draws, the
score, and the engine's results with Black and with White.
"""

import argparse
import os
import re
import sys

FINISHED = re.compile(r'Finished game (\d+) \((\S+) vs (\S+)\): (1-0|0-1|1/2-1/2) \{([^\n]*)')
SGF_OPTION = re.compile(r'^sgf = (\S+)\s*$', re.M)


def sgf_games(path):
    """Game number -> (stones on the board, stones of the book) of an SGF file."""
    games = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for chunk in text.split('(;')[1:]:
        number = re.search(r'GN\[(\d+)\]', chunk)
        if not number:
            continue
        moves = re.findall(r';[BW]\[[a-z]{0,2}\](C\[([^\]]*)\])?', chunk)
        book = sum(1 for m in moves if m[1] == 'opening move')
        games[int(number.group(1))] = (len(moves), book)
    return games


def read_run(path, name):
    """The run's games: number -> (engine has Black, 'W'/'L'/'D', left out)."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    option = SGF_OPTION.search(text)
    stones = None
    if option:
        # The path is as the manager was given it, relative to where it ran:
        # tried as it stands, then beside the output file.
        for candidate in (option.group(1), os.path.join(os.path.dirname(path), os.path.basename(option.group(1)))):
            if os.path.exists(candidate):
                stones = sgf_games(candidate)
                break
    games = {}
    for m in FINISHED.finditer(text):
        number, black, white, result, reason = int(m.group(1)), m.group(2), m.group(3), m.group(4), m.group(5)
        if name not in (black, white):
            continue
        if result == '1/2-1/2':
            outcome = 'D'
        else:
            outcome = 'W' if (result == '1-0') == (black == name) else 'L'
        left_out = False
        if stones is not None and 'time forfeit' in reason and number in stones:
            played, book = stones[number]
            left_out = played <= book + 1
        games[number] = (black == name, outcome, left_out)
    return games, stones is not None


def tally(games):
    """(wins, losses, draws) overall, with Black and with White, and the games left out."""
    total, black, white = [0, 0, 0], [0, 0, 0], [0, 0, 0]
    left_out = []
    for number in sorted(games):
        has_black, outcome, out = games[number]
        if out:
            left_out.append((number, outcome))
            continue
        k = 'WLD'.index(outcome)
        total[k] += 1
        (black if has_black else white)[k] += 1
    return total, black, white, left_out


def line(label, total, black, white, left_out, listed=True):
    n = sum(total)
    score = (total[0] + total[2] / 2) / n if n else 0.0
    dash = '-'.join
    return (f'{label}: {dash(map(str, total))} over {n} games, score {score:.3f}; '
            f'Black {dash(map(str, black))}, White {dash(map(str, white))}; '
            f'left out {len(left_out)}' + (f' {left_out}' if left_out and listed else ''))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('runs', nargs='+', help="c-gomoku-cli's standard output of each run")
    parser.add_argument('--name', default='ruvan', help='the engine scored (its name= in the run)')
    args = parser.parse_args(argv)
    pooled = {}
    for i, path in enumerate(args.runs):
        games, with_sgf = read_run(path, args.name)
        if not games:
            print(f'{path}: no finished game of {args.name}', file=sys.stderr)
            return 1
        print(line(path, *tally(games)) + ('' if with_sgf else ' (no SGF named: nothing left out)'))
        pooled.update({(i, number): game for number, game in games.items()})
    if len(args.runs) > 1:
        print(line('all', *tally(pooled), listed=False))
    return 0


if __name__ == '__main__':
    sys.exit(main())
