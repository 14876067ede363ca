#!/usr/bin/env python3
"""The launcher's benchmark against its floors (scripts/bench.sh drives it).

    bench.py prepare --build <dir> [--no-pack-timing]
        generates the trees, packs them with the packing tool (timed) and
        packs the same entry stream with the zstd tool (timed)
    bench.py measure --build <dir> [--rounds N]
        runs the launchers and the floors under the Windows-side runner:
        timed rounds, memory rounds and traced rounds
    bench.py report --build <dir>
        prints the table and writes it to <dir>/bench/report.md

Every figure is printed, none is judged: the benchmark never fails on what it
measures. It fails only when something does not run (a program that cannot be
started, a launch that does not end with exit code 0).
"""
import argparse

import measure
import prepare
import report
import wine_split


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prepare")
    p.add_argument("--build", required=True)
    p.add_argument("--no-pack-timing", action="store_true", help="keep bundles and packing times of an earlier run")
    m = commands.add_parser("measure")
    m.add_argument("--build", required=True)
    m.add_argument("--rounds", type=int, default=measure.DEFAULT_ROUNDS)
    m.add_argument("--only-zstd", action="store_true", help="only the real program's rows")
    r = commands.add_parser("report")
    r.add_argument("--build", required=True)
    r.add_argument("--only-zstd", action="store_true", help="only the real program's rows")
    t = commands.add_parser("split", help="the phase split of single launches, from Wine's own trace")
    t.add_argument("--build", required=True)
    t.add_argument("--runs", type=int, default=9)
    t.add_argument("--only-zstd", action="store_true", help="only the real program's launches")
    args = parser.parse_args()
    commands = {"prepare": prepare.prepare, "measure": measure.measure, "report": report.report, "split": wine_split.split}
    commands[args.command](args)


if __name__ == "__main__":
    main()
