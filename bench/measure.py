"""bench.py measure: the launchers and the floors run side by side under
the Windows-side runner (programs/runner.cpp) in alternating rounds: timed
rounds, memory rounds, traced rounds and the real program's rounds, all into
one results file."""
import os
import shutil
import subprocess
import sys

from bench_common import (MAIN_LIBRARY, SCRIPT_ROUNDS, SCRIPT_RUNS, STALE_RUNS, ZSTD_BEFORE_KINDS, ZSTD_INPUT_BYTES,
                          ZSTD_KINDS, ZSTD_OVERLAP_KINDS, ZSTD_SCRIPT_KINDS, Paths,
                          read_results, wine_command)

BUNDLES = ["large", "large_w23", "tiny"]
TREE_OF = {"large": "large", "large_w23": "large", "tiny": "tiny"}
DEFAULT_ROUNDS = 7
MEMORY_ROUNDS = 3
# The warm-start launchers (bench/CMakeLists.txt): name, tree, and the runner's
# setup. The first-start one loses its store, below the local application-data
# folder, before each launch (company and product as bench/CMakeLists.txt
# gives them); the others build theirs in one untimed start.
WARM_COMPANY = "onefile bench"
WARM_LAUNCHERS = [
    ("launcher-warm-large", "warm"),
    ("launcher-warm-first-large", f"no-store=onefile\\warm-start\\{WARM_COMPANY}\\bench warm first large"),
    ("launcher-warm-verify-large", "warm"),
    ("launcher-warm-tiny", "warm"),
]
TRACE_ROUNDS = 3


def plan_line(paths, name, exe, arguments="", environment=None, setup="-", executable=None):
    """One program of a plan; `setup` is what the runner prepares before each
    launch, outside the timed region (see programs/runner.cpp). `executable`
    names a program outside the benchmark's bin folder."""
    env = ";".join(f"{k}={v}" for k, v in (environment or {}).items()) or "-"
    return f"{name}\t{paths.windows(executable or paths.exe(exe))}\t{arguments}\t{env}\t{setup}\n"


def write_zstd_input(paths):
    """ZSTD_INPUT_BYTES of the large tree's files, in name order, repeated as
    needed: an application's libraries and data, as a user would compress."""
    files = []
    for folder, _, names in os.walk(paths.tree("large")):
        files += [os.path.join(folder, name) for name in names if name != "stamp"]
    files.sort()
    written = 0
    with open(paths.zstd_input, "wb") as out:
        while written < ZSTD_INPUT_BYTES:
            for path in files:
                with open(path, "rb") as source:
                    chunk = source.read(ZSTD_INPUT_BYTES - written)
                out.write(chunk)
                written += len(chunk)
                if written >= ZSTD_INPUT_BYTES:
                    break


def zstd_kinds(paths):
    """The launch kinds of this build: the -before ones where they were built."""
    return ZSTD_KINDS + [k for k in ZSTD_BEFORE_KINDS if os.path.exists(paths.exe(k[1]))]


def zstd_plan(paths):
    """The real program's rows: every launch kind with `--version` and with
    the 50 MB compression (when the large tree is there to compress), side by
    side in the same rounds."""
    plain = paths.windows(paths.zstd_plain)
    tasks = {"version": "--version"}
    if os.path.isdir(paths.tree("large")):
        tasks["compress"] = f'-q -f "{paths.windows(paths.zstd_input)}" -o "{paths.windows(paths.zstd_output)}"'
    lines = []
    for task, arguments in tasks.items():
        for kind, program, first, setup in zstd_kinds(paths):
            prefix = f'"{plain}" ' if first == "zstd" else ""
            lines.append(plan_line(paths, f"zstd-{kind}-{task}", program, prefix + arguments, setup=setup,
                                   executable=paths.zstd_plain if program is None else None))
    for kind, program in ZSTD_OVERLAP_KINDS:
        lines.append(plan_line(paths, f"zstd-{kind}-version", program, tasks["version"], setup="overlap=-q -c"))
    return lines


def zstd_script_plan(paths):
    """SCRIPT_RUNS `--version` runs in a row of each script kind."""
    programs = {kind: program for kind, program, _, _ in zstd_kinds(paths)}
    lines = []
    for kind in ZSTD_SCRIPT_KINDS:
        if kind not in programs:
            continue
        program = programs[kind]
        lines.append(plan_line(paths, f"zstd-{kind}-script", program, "--version", setup=f"repeat={SCRIPT_RUNS}",
                               executable=paths.zstd_plain if program is None else None))
    return lines


def run_plan(paths, mode, rounds, lines, label):
    plan = os.path.join(paths.run, f"plan-{label}.txt")
    with open(plan, "w", encoding="utf-8") as out:
        out.writelines(lines)
    print(f"bench: {label}: {rounds} round(s) of {len(lines)} programs")
    subprocess.run(wine_command(paths) + [paths.windows(paths.exe("bench-runner")), paths.windows(plan), paths.windows(paths.results),
                    str(rounds), mode], check=True, stdin=subprocess.DEVNULL)


def measure(args):
    paths = Paths(args.build)
    if args.only_zstd:
        return measure_zstd(paths, args.rounds)
    needed_programs = ["bench-runner"] + [f"{kind}-{bundle}" for bundle in BUNDLES for kind in ("launcher", "unpack-floor")]
    needed_programs += [f"{kind}-{bundle}" for bundle in ("large", "tiny")
                        for kind in ("launcher-console", "traced", "pair", "bare")]
    needed_programs += [name for name, _ in WARM_LAUNCHERS]
    for needed in needed_programs:
        if not os.path.exists(paths.exe(needed)):
            raise SystemExit(f"bench: {paths.exe(needed)} is missing; build the target bench_programs first")
    if os.path.isdir(paths.run):
        shutil.rmtree(paths.run)
    os.makedirs(paths.run)
    memory = {"ONEFILE_BENCH_MEMORY": "1"}
    trace = {"ONEFILE_BENCH_TRACE": paths.windows(paths.trace)}
    library = {tree: paths.windows(os.path.join(paths.tree(tree), MAIN_LIBRARY)) for tree in ("large", "tiny")}

    timing = []
    for bundle in BUNDLES:
        timing.append(plan_line(paths, f"launcher-{bundle}", f"launcher-{bundle}"))
        if bundle == "tiny":
            # Right after the same launcher without them, so that the two
            # stay neighbours in every round.
            timing.append(plan_line(paths, f"launcher-tiny-stale{STALE_RUNS}", "launcher-tiny",
                                    setup=f"stale={STALE_RUNS}"))
        timing.append(plan_line(paths, f"unpack-floor-{bundle}", f"unpack-floor-{bundle}"))
        if bundle != "large_w23":
            timing.append(plan_line(paths, f"launcher-console-{bundle}", f"launcher-console-{bundle}"))
            timing.append(plan_line(paths, f"pair-{bundle}", f"pair-{bundle}"))
            timing.append(plan_line(paths, f"bare-{bundle}", f"bare-{bundle}"))
    for tree in ("large", "tiny"):
        timing.append(plan_line(paths, f"bare-load-{tree}", f"bare-{tree}", f'load "{library[tree]}"'))
    timing.append(plan_line(paths, "bare-noshell-tiny", "bare-noshell-tiny"))
    timing.append(plan_line(paths, "unpack-floor-large-1m", "unpack-floor-large-1m"))
    for name, setup in WARM_LAUNCHERS:
        timing.append(plan_line(paths, name, name, setup=setup))
    run_plan(paths, "time", args.rounds, timing, "time")

    # How many starts sweep away the planted runs, nothing else running.
    run_plan(paths, "clear", 1, [plan_line(paths, f"launcher-tiny-stale{STALE_RUNS}", "launcher-tiny",
                                           setup=f"stale={STALE_RUNS}")], "clear")

    memory_plan = []
    for bundle in BUNDLES:
        memory_plan.append(plan_line(paths, f"launcher-{bundle}", f"launcher-{bundle}", environment=memory))
        memory_plan.append(plan_line(paths, f"unpack-floor-{bundle}", f"unpack-floor-{bundle}"))
        if bundle != "large_w23":
            memory_plan.append(plan_line(paths, f"launcher-console-{bundle}", f"launcher-console-{bundle}",
                                         environment=memory))
            memory_plan.append(plan_line(paths, f"bare-load-{bundle}", f"bare-{bundle}",
                                         f'load "{library[TREE_OF[bundle]]}"', memory))
    run_plan(paths, "memory", MEMORY_ROUNDS, memory_plan, "memory")

    tracing = []
    for bundle in ("large", "tiny"):
        tracing.append(plan_line(paths, f"traced-{bundle}", f"traced-{bundle}", environment=trace))
        tracing.append(plan_line(paths, f"unpack-floor-{bundle}", f"unpack-floor-{bundle}", environment=trace))
        tracing.append(plan_line(paths, f"pair-{bundle}", f"pair-{bundle}", environment=trace))
        tracing.append(plan_line(paths, f"bare-{bundle}", f"bare-{bundle}", environment=trace))
    run_plan(paths, "trace", TRACE_ROUNDS, tracing, "trace")

    measure_zstd(paths, args.rounds, fresh=False)


def measure_zstd(paths, rounds, fresh=True):
    launchers = ("spawn", "zstd-cold", "zstd-warm", "zstd-inplace", "zstd-program-cold", "zstd-program-warm",
                 "zstd-program-inplace")
    for needed in [paths.exe(name) for name in launchers] + [paths.zstd_plain]:
        if not os.path.exists(needed):
            raise SystemExit(f"bench: {needed} is missing; build the target bench_zstd_programs first")
    if fresh:
        if os.path.isdir(paths.run):
            shutil.rmtree(paths.run)
        os.makedirs(paths.run)
    if os.path.isdir(paths.tree("large")):
        write_zstd_input(paths)
    run_plan(paths, "time", rounds, zstd_plan(paths), "zstd")
    run_plan(paths, "time", SCRIPT_ROUNDS, zstd_script_plan(paths), "zstd-script")
    for leftover in (paths.zstd_input, paths.zstd_output):
        if os.path.exists(leftover):
            os.remove(leftover)
    check_exit_codes(paths)


def check_exit_codes(paths):
    failures = [r for r in read_results(paths) if r["exit"] != 0]
    for r in failures:
        print(f"bench: {r['name']} ended with exit code {r['exit']:#x}: {r['output']}", file=sys.stderr)
    if failures:
        raise SystemExit("bench: some runs failed; their figures would mean nothing")
