#!/usr/bin/env python3
"""What the progress feedback costs a launch that shows none: the launcher
before it (built from another source tree) against the launcher with it,
each packed around the same two application folders, timed side by side by
the benchmark's runner in alternating rounds.

    progress_cost.py --build <build folder> --work <folder below it>
                     --before <ready launcher> --after <ready launcher>
                     --packer <onefile-pack> --app <run_code library>
                     --runner <bench-runner.exe> [--rounds N]

Bundles: "tiny", the library alone; "8mib", the library and 8 MiB of data,
half text, half noise: an unpack that ends well before the 0.8 s delay, so
neither launcher shows anything and the difference is what the decoder's
check and the decision cost. Prints each row's medians and the ratio of the
medians, after / before; fails only when something cannot be made or run.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess

EIGHT_MIB = 8 << 20
LIBRARY = "app.dll"


def windows(build, path):
    relative = os.path.relpath(os.path.abspath(path), build)
    if relative.startswith(".."):
        raise SystemExit(f"progress_cost: {path} is outside the build folder")
    return "B:\\" + relative.replace("/", "\\")


def make_tree(folder, library, data_bytes):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(library, os.path.join(folder, LIBRARY))
    if data_bytes:
        os.makedirs(os.path.join(folder, "data"))
        rng = random.Random(34)
        words = [f"word{n}" for n in range(500)]
        text = []
        size = 0
        while size < data_bytes // 2:
            line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
            text.append(line)
            size += len(line)
        with open(os.path.join(folder, "data", "text.txt"), "w") as out:
            out.write("".join(text)[: data_bytes // 2])
        with open(os.path.join(folder, "data", "noise.bin"), "wb") as out:
            out.write(rng.randbytes(data_bytes - data_bytes // 2))


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "work", "before", "after", "packer", "app", "runner"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    lines = []
    for bundle, data in (("tiny", 0), ("8mib", EIGHT_MIB)):
        tree = os.path.join(work, f"tree-{bundle}")
        make_tree(tree, args.app, data)
        for side in ("before", "after"):
            exe = os.path.join(work, f"{side}-{bundle}.exe")
            subprocess.run([args.packer, "build", tree, LIBRARY, "-o", exe, "--launcher", getattr(args, side),
                            "--quiet"], check=True)
            lines.append(f"{side}-{bundle}\t{windows(build, exe)}\ttoken x 0\t-\t-\n")
    plan = os.path.join(work, "plan.txt")
    results = os.path.join(work, "results.tsv")
    with open(plan, "w", encoding="utf-8") as out:
        out.writelines(lines)
    if os.path.exists(results):
        os.remove(results)
    runner = os.path.join(build, "wine-run")
    subprocess.run([runner, windows(build, args.runner), windows(build, plan), windows(build, results),
                    str(args.rounds), "time"], check=True, stdin=subprocess.DEVNULL)
    walls = {}
    with open(results, encoding="utf-8", errors="replace") as source:
        for line in source:
            fields = line.rstrip("\n").split("\t")
            if int(fields[4]) != 0:
                raise SystemExit(f"progress_cost: {fields[1]} ended with {fields[4]}")
            walls.setdefault(fields[1], []).append(int(fields[3]))
    print(f"| bundle | before (median, min-max) | after (median, min-max) | after / before | rounds |")
    print("|---|---|---|---|---|")
    for bundle in ("tiny", "8mib"):
        before, after = walls[f"before-{bundle}"], walls[f"after-{bundle}"]
        b, a = statistics.median(before), statistics.median(after)
        print(f"| {bundle} | {b / 1000:.1f} ms ({min(before) / 1000:.1f}-{max(before) / 1000:.1f}) | "
              f"{a / 1000:.1f} ms ({min(after) / 1000:.1f}-{max(after) / 1000:.1f}) | {a / b:.3f} | {len(before)} |")


if __name__ == "__main__":
    main()
