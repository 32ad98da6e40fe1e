#!/usr/bin/env python3
"""One gauntlet run of an engine against the sparring engine, under
c-gomoku-cli, scored without the manager-side faults at the start of a game.

    python3 tools/gauntlet.py ENGINE --rule R --turn-ms MS --games N
        [--first-opening K] [--out PREFIX] [--concurrency 2] [--dry-run]

R is c-gomoku-cli's rule number (0 free style, 1 standard, 4 Renju). The
opening book (`--book`, by default the 75 centre-offset openings) is read
from its K-th opening on, wrapping round to its first, so that runs from
different K cover different openings: a run of N games with `-repeat` plays
N/2 openings, each once with each colour. The run leaves PREFIX.book (the
rotated book it played), PREFIX.txt (the manager's output) and PREFIX.sgf
(the games), and prints the score line of tools/gauntlet_score.py.

The manager and the opponent are looked for beside the repository, in
../shared/sparring (`--manager`, `--opponent` name others). The exit status
is the manager's, or the scorer's when the manager succeeded.
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True   # leave no __pycache__ in tools/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gauntlet_score  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SPARRING = os.path.join(os.path.dirname(REPO), 'shared', 'sparring')


def rotated_book(lines, first):
    """The openings from the first-th (counted from 1) on, then the ones
    before it: a book that a sequential run reads from there."""
    openings = [line for line in lines if line.strip()]
    if not 1 <= first <= len(openings):
        raise ValueError(f'opening {first} is not in a book of {len(openings)}')
    return openings[first - 1:] + openings[:first - 1]


def manager_command(args, book, sgf):
    seconds = f'{args.turn_ms / 1000:g}'
    return [args.manager, '-each', f'tc=0/{seconds}', f'tolerance={args.tolerance}',
            '-engine', f'name={args.name}', f'cmd={os.path.abspath(args.engine)}',
            '-engine', f'name={args.opponent_name}', f'cmd={os.path.abspath(args.opponent)}',
            '-rule', str(args.rule), '-boardsize', str(args.board_size), '-games', str(args.games), '-repeat',
            '-concurrency', str(args.concurrency),
            '-openings', f'file={book}', 'type=offset', 'order=sequential', '-sgf', sgf]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('engine', help='the engine played (a binary of the brain protocol)')
    parser.add_argument('--rule', type=int, required=True, choices=(0, 1, 4),
                        help="c-gomoku-cli's rule: 0 free style, 1 standard, 4 Renju")
    parser.add_argument('--turn-ms', type=int, required=True, help='time a move, both engines')
    parser.add_argument('--games', type=int, required=True, help='games of the run (even: each opening twice)')
    parser.add_argument('--first-opening', type=int, default=1, help='the opening the run starts from (from 1)')
    parser.add_argument('--out', help='prefix of the files the run leaves (default gauntlet-rR-MSms-fromK)')
    parser.add_argument('--concurrency', type=int, default=2, help='games at once')
    parser.add_argument('--tolerance', type=int, default=3, help="the manager's tolerance of a late move, in s")
    parser.add_argument('--board-size', type=int, default=15)
    parser.add_argument('--book', default=os.path.join(HERE, 'openings', 'openings15-offsets.txt'))
    parser.add_argument('--manager', default=os.path.join(SPARRING, 'c-gomoku-cli'))
    parser.add_argument('--opponent', default=os.path.join(SPARRING, 'rapfi'))
    parser.add_argument('--name', default='ruvan', help="the engine's name in the run (and the one scored)")
    parser.add_argument('--opponent-name', default='rapfi')
    parser.add_argument('--dry-run', action='store_true', help='write the book, print the command, play nothing')
    args = parser.parse_args(argv)
    if args.games <= 0 or args.games % 2:
        parser.error('--games must be a positive even number: each opening is played with both colours')

    prefix = args.out or f'gauntlet-r{args.rule}-{args.turn_ms}ms-from{args.first_opening}'
    with open(args.book, encoding='utf-8') as f:
        try:
            openings = rotated_book(f.read().splitlines(), args.first_opening)
        except ValueError as error:
            parser.error(str(error))
    book, output, sgf = prefix + '.book', prefix + '.txt', prefix + '.sgf'
    with open(book, 'w', encoding='utf-8') as f:
        f.write('\n'.join(openings) + '\n')
    command = manager_command(args, os.path.abspath(book), os.path.abspath(sgf))
    if args.dry_run:
        print(' '.join(command))
        return 0
    # A SGF left by an earlier run would be appended to.
    if os.path.exists(sgf):
        os.remove(sgf)
    with open(output, 'w', encoding='utf-8') as out:
        status = subprocess.call(command, stdout=out, stderr=subprocess.STDOUT)
    if status != 0:
        print(f'{args.manager} exited with {status}; its output is in {output}', file=sys.stderr)
        return status
    return gauntlet_score.main([output, '--name', args.name])


if __name__ == '__main__':
    sys.exit(main())
