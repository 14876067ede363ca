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
import hashlib
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import time

import wine_split

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN_LIBRARY = "AppCore.dll"
BUNDLES = ["large", "large_w23", "tiny"]
TREE_OF = {"large": "large", "large_w23": "large", "tiny": "tiny"}
DEFAULT_ROUNDS = 7
MEMORY_ROUNDS = 3
# Stale run folders planted before the launches that measure the sweep.
STALE_RUNS = 50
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
# The real program (bench/CMakeLists.txt): Debian's zstd CLI as a plain .exe,
# started by a plain parent, and packed into console launchers. Each launch
# kind runs `--version` and compresses ZSTD_INPUT_BYTES of the large tree's
# files; the warm and in-place launchers build their stores in one untimed
# start. "overlap" rows start a second run of the same launcher that reads a
# pipe until the timed one has ended: the timed one ends first, as the first
# tool of a pipeline does.
ZSTD_INPUT_BYTES = 50 << 20
ZSTD_KINDS = [  # row name, program (None: plain zstd.exe), first argument, setup
    ("plain", None, None, "-"),
    ("two-processes", "spawn", "zstd", "-"),
    ("cold", "zstd-cold", None, "-"),
    ("warm", "zstd-warm", None, "warm"),
    ("in-place", "zstd-inplace", None, "warm"),
    ("program-cold", "zstd-program-cold", None, "-"),
    ("program-warm", "zstd-program-warm", None, "warm"),
    ("program-in-place", "zstd-program-inplace", None, "warm"),
]
ZSTD_OVERLAP_KINDS = [("warm-overlapped", "zstd-warm"), ("in-place-overlapped", "zstd-inplace")]
# The packing tool splits the stream into jobs of half its size, within these
# bounds, so that its two workers both have work; the zstd tool gets the same.
PACKER_WORKERS = 2
MIN_JOB = 4 << 20
MAX_JOB = 32 << 20
# Level 19's own window for inputs of this size.
LEVEL_WINDOW_LOG = 23
PAGE = 4096
MIB = 1024 * 1024

# --- paths ----------------------------------------------------------------------------------


class Paths:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.bench = os.path.join(self.build, "bench")
        self.bin = os.path.join(self.bench, "bin")
        self.data = os.path.join(self.bench, "data")
        self.trees = os.path.join(self.data, "trees")
        self.run = os.path.join(self.bench, "run")
        self.library = os.path.join(self.bench, "app", "bench_app.dll")
        self.packer = os.path.join(self.build, "host", "packer", "onefile-pack")
        self.ready_launcher = os.path.join(self.build, "launchers", "onefile-launcher-gui.exe")
        self.prepared = os.path.join(self.data, "prepared.json")
        self.results = os.path.join(self.run, "results.tsv")
        self.trace = os.path.join(self.run, "trace.txt")
        self.report = os.path.join(self.bench, "report.md")
        self.zstd_plain = os.path.join(self.bench, "zstd_cli", "plain", "zstd.exe")
        self.zstd_input = os.path.join(self.run, "zstd-input.bin")
        self.zstd_output = os.path.join(self.run, "zstd-output.zst")

    def tree(self, name):
        return os.path.join(self.trees, name)

    def bundle(self, name):
        return os.path.join(self.data, f"{name}.bundle")

    def exe(self, name):
        return os.path.join(self.bin, f"{name}.exe")

    def windows(self, path):
        """The path as the programs under Wine see it: the build folder is B:."""
        relative = os.path.relpath(os.path.abspath(path), self.build)
        if relative.startswith(".."):
            raise SystemExit(f"bench: {path} is outside the build folder, which Windows programs cannot see")
        return "B:\\" + relative.replace("/", "\\")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# --- bundles and frames ---------------------------------------------------------------------


def frame_summary(frame):
    """Header fields and block counts of one Zstandard frame; its length."""
    if frame[:4] != b"\x28\xb5\x2f\xfd":
        raise SystemExit("bench: the bundle does not hold a Zstandard frame")
    descriptor = frame[4]
    content_size_flag = descriptor >> 6
    single_segment = descriptor >> 5 & 1
    checksum = descriptor >> 2 & 1
    dictionary_bytes = [0, 1, 2, 4][descriptor & 3]
    at = 5
    window_log = None
    if not single_segment:
        window_log = 10 + (frame[at] >> 3)
        at += 1
    at += dictionary_bytes
    at += [1 if single_segment else 0, 2, 4, 8][content_size_flag]
    counts = {"raw": 0, "rle": 0, "compressed": 0}
    while True:
        header = int.from_bytes(frame[at:at + 3], "little")
        at += 3
        kind = header >> 1 & 3
        size = header >> 3
        if kind == 0:
            counts["raw"] += 1
            at += size
        elif kind == 1:
            counts["rle"] += 1
            at += 1
        elif kind == 2:
            counts["compressed"] += 1
            at += size
        else:
            raise SystemExit("bench: reserved block type in the frame")
        if header & 1:
            break
    if checksum:
        at += 4
    return {"length": at, "window_log": window_log, "checksum": bool(checksum),
            "content_size": content_size_flag != 0 or bool(single_segment), "blocks": counts}


def frame_of_bundle(path):
    with open(path, "rb") as source:
        data = source.read()
    if data[:3] != b"KAY":
        raise SystemExit(f"bench: {path} does not start with the bundle signature")
    summary = frame_summary(data[3:])
    return data[3:3 + summary["length"]], summary


def write_bundle(path, frame):
    """Signature, the frame, zero bytes up to a multiple of 8, the trailer."""
    body = b"KAY" + frame
    body += bytes(-len(body) % 8)
    body += struct.pack("<Q", len(body))
    with open(path, "wb") as out:
        out.write(body)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


# --- prepare --------------------------------------------------------------------------------


def generate_trees(paths):
    """The trees are made again only when the generator or the library changed."""
    stamp = hashlib.sha256((sha256_of(os.path.join(HERE, "gen_tree.py")) + sha256_of(paths.library)).encode()).hexdigest()
    stamp_file = os.path.join(paths.trees, "stamp")
    if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
        print("bench: trees are up to date")
        return
    subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), "--dll", paths.library,
                    "--large", paths.tree("large"), "--tiny", paths.tree("tiny")], check=True)
    with open(stamp_file, "w") as out:
        out.write(stamp)


def save_prepared(paths, prepared):
    with open(paths.prepared, "w") as out:
        json.dump(prepared, out, indent=1)


def prepare(args):
    paths = Paths(args.build)
    os.makedirs(paths.data, exist_ok=True)
    for needed in (paths.library, paths.packer, paths.ready_launcher):
        if not os.path.exists(needed):
            raise SystemExit(f"bench: {needed} is missing; build the target bench_prepare first")
    generate_trees(paths)
    previous = {}
    if os.path.exists(paths.prepared):
        with open(paths.prepared) as source:
            previous = json.load(source)
    prepared = {"packer": previous.get("packer", {}), "reference": previous.get("reference", {}),
                "build": previous.get("build", {})}

    for tree in ("large", "tiny"):
        bundle = paths.bundle(tree)
        if args.no_pack_timing and os.path.exists(bundle) and tree in prepared["packer"]:
            continue
        print(f"bench: packing the {tree} tree with onefile-pack (default options)")
        seconds = timed([paths.packer, "pack", paths.tree(tree), MAIN_LIBRARY, "-o", bundle, "--quiet"])
        frame, summary = frame_of_bundle(bundle)
        prepared["packer"][tree] = {"seconds": seconds, "bundle_bytes": os.path.getsize(bundle),
                                    "frame_bytes": len(frame), "frame": summary}
        save_prepared(paths, prepared)
        # The whole launcher from the same tree: packing plus writing the
        # image, which should cost next to nothing beside the compression.
        built = os.path.join(paths.data, f"{tree}-built.exe")
        print(f"bench: building a launcher of the {tree} tree with onefile-pack build (default options)")
        seconds = timed([paths.packer, "build", paths.tree(tree), MAIN_LIBRARY, "-o", built, "--quiet",
                         "--launcher", paths.ready_launcher])
        prepared["build"][tree] = {"seconds": seconds, "launcher_bytes": os.path.getsize(built)}
        os.remove(built)
        save_prepared(paths, prepared)

    # The zstd tool on the very entry stream the packing tool compressed, with
    # its level, window, checksum setting, thread count and job size.
    if not (args.no_pack_timing and "cli" in prepared["reference"] and os.path.exists(paths.bundle("large_w23"))):
        frame, summary = frame_of_bundle(paths.bundle("large"))
        stream = os.path.join(paths.data, "large.stream")
        compressed = os.path.join(paths.data, "large.frame.zst")
        with open(compressed, "wb") as out:
            out.write(frame)
        subprocess.run(["zstd", "-d", "-q", "-f", compressed, "-o", stream], check=True)
        stream_bytes = os.path.getsize(stream)
        job = min(max(stream_bytes // PACKER_WORKERS, MIN_JOB), MAX_JOB)
        level = 19
        common = ["zstd", "-q", "-f", f"-{level}", f"-T{PACKER_WORKERS}", f"-B{job}"]
        common.append("--check" if summary["checksum"] else "--no-check")
        cli_out = os.path.join(paths.data, "large.cli.zst")
        # A frame that states its content size and fits one window is
        # single-segment and names no window; the packer asked for the
        # smallest power of two that holds the stream.
        window_log = summary["window_log"] or max(10, min(27, (stream_bytes - 1).bit_length()))
        command = common + [f"--zstd=wlog={window_log}", stream, "-o", cli_out]
        print("bench: " + " ".join(os.path.basename(c) if os.sep in c else c for c in command))
        seconds = timed(command)
        prepared["reference"]["cli"] = {"seconds": seconds, "frame_bytes": os.path.getsize(cli_out),
                                        "command": " ".join(command[:-3] + [os.path.basename(command[-3])]),
                                        "stream_bytes": stream_bytes,
                                        "frame": frame_summary(open(cli_out, "rb").read())}
        # The alternative release setting: the level's own window.
        w23_out = os.path.join(paths.data, "large_w23.zst")
        command = common + [f"--zstd=wlog={LEVEL_WINDOW_LOG}", stream, "-o", w23_out]
        print("bench: " + " ".join(os.path.basename(c) if os.sep in c else c for c in command))
        seconds = timed(command)
        with open(w23_out, "rb") as source:
            w23_frame = source.read()
        write_bundle(paths.bundle("large_w23"), w23_frame)
        prepared["reference"]["w23"] = {"seconds": seconds, "frame_bytes": len(w23_frame),
                                        "bundle_bytes": os.path.getsize(paths.bundle("large_w23")),
                                        "frame": frame_summary(w23_frame)}
        os.remove(stream)
        os.remove(compressed)
    save_prepared(paths, prepared)
    print("bench: bundles ready in " + paths.data)


# --- measure --------------------------------------------------------------------------------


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


def zstd_plan(paths):
    """The real program's rows: every launch kind with `--version` and with
    the 50 MB compression, side by side in the same rounds."""
    plain = paths.windows(paths.zstd_plain)
    tasks = {"version": "--version",
             "compress": f'-q -f "{paths.windows(paths.zstd_input)}" -o "{paths.windows(paths.zstd_output)}"'}
    lines = []
    for task, arguments in tasks.items():
        for kind, program, first, setup in ZSTD_KINDS:
            prefix = f'"{plain}" ' if first == "zstd" else ""
            lines.append(plan_line(paths, f"zstd-{kind}-{task}", program, prefix + arguments, setup=setup,
                                   executable=paths.zstd_plain if program is None else None))
    for kind, program in ZSTD_OVERLAP_KINDS:
        lines.append(plan_line(paths, f"zstd-{kind}-version", program, tasks["version"], setup="overlap=-q -c"))
    return lines


def wine_command(paths):
    """The build's own `wine-run`: the build's prefix whatever the caller's
    environment says (a shell without the session's WINEPREFIX would
    otherwise run the programs in the default prefix, whose Z: maps the
    host's root), refused when the prefix is not the one the build made, and
    a fixed address layout where the kernel allows it."""
    runner = os.path.join(paths.build, "wine-run")
    if not os.path.exists(runner):
        raise SystemExit(f"bench: {runner} is missing; configure the build first")
    return [runner]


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
            raise SystemExit(f"bench: {needed} is missing; build the target bench_programs first")
    if fresh:
        if os.path.isdir(paths.run):
            shutil.rmtree(paths.run)
        os.makedirs(paths.run)
    write_zstd_input(paths)
    run_plan(paths, "time", rounds, zstd_plan(paths), "zstd")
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


# --- report ---------------------------------------------------------------------------------


def read_results(paths):
    results = []
    with open(paths.results, encoding="utf-8", errors="replace") as source:
        for line in source:
            fields = line.rstrip("\n").split("\t")
            results.append({"mode": fields[0], "name": fields[1], "round": int(fields[2]), "wall_us": int(fields[3]),
                            "exit": int(fields[4]), "peak_ws": int(fields[5]), "peak_pagefile": int(fields[6]),
                            "start": int(fields[7]), "end": int(fields[8]),
                            "output": fields[9] if len(fields) > 9 else ""})
    return results


def read_traces(paths):
    traces = []
    if not os.path.exists(paths.trace):
        return traces
    with open(paths.trace) as source:
        for line in source:
            fields = dict(item.split("=", 1) for item in line.split()[1:])
            record = {key: (value if key == "program" else int(value)) for key, value in fields.items()}
            traces.append(record)
    return traces


def pe_sections(path):
    with open(path, "rb") as source:
        image = source.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    table = optional + optional_size
    sections = []
    for index in range(count):
        name, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image, table + 40 * index)
        sections.append({"name": name.rstrip(b"\0").decode(), "virtual_size": virtual_size, "rva": virtual_address,
                         "raw_size": raw_size, "raw_pointer": raw_pointer})
    resource_rva, resource_size = struct.unpack_from("<II", image, optional + 112 + 8 * 2)
    return image, sections, resource_rva


def bundle_placement(path):
    """Where resource RT_RCDATA 27 sits in the file and in memory."""
    image, sections, resource_rva = pe_sections(path)

    def file_offset(rva):
        for s in sections:
            if s["rva"] <= rva < s["rva"] + max(s["virtual_size"], s["raw_size"]):
                return s["raw_pointer"] + rva - s["rva"], s
        return None, None

    base, section = file_offset(resource_rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", image, offset + 12)
        for i in range(named + numbered):
            identifier, target = struct.unpack_from("<II", image, offset + 16 + 8 * i)
            yield identifier, target

    for type_id, type_target in entries(base):
        if type_id != 10:
            continue
        for name_id, name_target in entries(base + (type_target & 0x7FFFFFFF)):
            if name_id != 27:
                continue
            language_offset = base + (name_target & 0x7FFFFFFF)
            _, data_entry = next(entries(language_offset))
            data_rva, data_size = struct.unpack_from("<II", image, base + data_entry)
            data_offset, _ = file_offset(data_rva)
            return {"section": section["name"], "section_file_offset": section["raw_pointer"],
                    "section_rva": section["rva"], "data_file_offset": data_offset, "data_rva": data_rva,
                    "data_size": data_size}
    return None


def ms(us):
    return us / 1000.0


def summary_of(values):
    return statistics.median(values), min(values), max(values)


def fmt_bytes(n):
    return f"{n / MIB:.1f} MiB"


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as source:
            for line in source:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        wine = "no Wine"
    return f"{os.cpu_count()} cores ({cpu}), {platform.system()} {platform.release()}, {wine}"


def split_rows(paths, results, traces):
    """Phase times of the traced launcher against those of the floors, each
    the median over the traced rounds."""
    runs = [r for r in results if r["mode"] == "trace"]

    def traces_in(run, program):
        return [t for t in traces if t["program"] == program and run["start"] <= t["entry"] <= run["end"]]

    def per_run(name, compute):
        values = []
        for run in runs:
            if run["name"] == name:
                value = compute(run)
                if value is not None:
                    values.append(value)
        return statistics.median(values) if values else None

    rows = {}
    for bundle in ("large", "tiny"):
        def seconds(ticks, frequency):
            return ticks * 1000.0 / frequency

        def launcher_phase(phase):
            def compute(run):
                parents = traces_in(run, "launcher")
                children = traces_in(run, "launcher-child")
                if not parents or not children:
                    return None
                p, c = parents[0], children[0]
                f = p["frequency"]
                start = run["start"]
                values = {
                    "parent start": seconds(p["entry"] - start, f),
                    "start-up work before the first read": seconds(p["first_decode"] - p["entry"], f),
                    "decode": seconds(p["decode_total"], f),
                    "writes (folders, files)": seconds(p["write_total"], f),
                    "unpack, rest": seconds(p["unpack_end"] - p["first_decode"] - p["decode_total"] - p["write_total"], f),
                    "hand-over before the child": seconds(p["create_process_begin"] - p["unpack_end"], f),
                    "child start": seconds(c["entry"] - p["create_process_begin"], f),
                    "child: up to the library load": seconds(c["load_begin"] - c["entry"], f),
                    "child: library load": seconds(c["load_end"] - c["load_begin"], f),
                    "child: after the load, exit": seconds(p["wait_end"] - c["load_end"], f),
                    "removal": seconds(p["removal_end"] - p["wait_end"], f),
                    "parent exit": seconds(run["end"] * 1 - p["removal_end"], f),
                }
                return values[phase]
            return compute

        def floor_phase(phase):
            def unpack_floor(run):
                found = traces_in(run, "unpack-floor")
                if not found:
                    return None
                u = found[0]
                f = u["frequency"]
                values = {
                    "parent start": seconds(u["entry"] - run["start"], f),
                    "start-up work before the first read": seconds(u["first_decode"] - u["entry"], f),
                    "decode": seconds(u["decode_total"], f),
                    "writes (folders, files)": seconds(u["write_total"], f),
                    "unpack, rest": seconds(u["unpack_end"] - u["first_decode"] - u["decode_total"] - u["write_total"], f),
                    "removal": seconds(u["removal_end"] - u["unpack_end"], f),
                    "parent exit": seconds(run["end"] - u["removal_end"], f),
                }
                return values.get(phase)

            def pair(run):
                parents = traces_in(run, "pair")
                children = traces_in(run, "pair-child")
                if not parents or not children:
                    return None
                p, c = parents[0], children[0]
                f = p["frequency"]
                values = {
                    "child start": seconds(c["entry"] - p["create_process_begin"], f),
                    "child: after the load, exit": seconds(p["wait_end"] - c["entry"], f),
                }
                return values.get(phase)

            if phase in ("child start", "child: after the load, exit"):
                return per_run(f"pair-{bundle}", pair)
            if phase in ("hand-over before the child", "child: up to the library load", "child: library load"):
                return 0.0
            return per_run(f"unpack-floor-{bundle}", unpack_floor)

        def launcher_part(which, field):
            def compute(run):
                parents = traces_in(run, "launcher")
                children = traces_in(run, "launcher-child")
                if not parents or not children:
                    return None
                record = parents[0] if which == "parent" else children[0]
                return seconds(record.get(field, 0), record["frequency"])
            return compute

        parts = [("parent: deciding the run mode", "parent", "run_mode_total"),
                 ("child: deciding the run mode (the parent check)", "child", "run_mode_total"),
                 ("parent: known-folder lookups", "parent", "folder_query_total"),
                 ("child: known-folder lookups", "child", "folder_query_total"),
                 ("parent: private access list, owner check", "parent", "security_total"),
                 ("parent: walks before and after the shell's removal", "parent", "safety_walk_total")]
        rows[bundle + "-parts"] = [(label, per_run(f"traced-{bundle}", launcher_part(which, field)))
                                   for label, which, field in parts]

        phases = ["parent start", "start-up work before the first read", "decode", "writes (folders, files)",
                  "unpack, rest", "hand-over before the child", "child start", "child: up to the library load",
                  "child: library load", "child: after the load, exit", "removal", "parent exit"]
        rows[bundle] = [(phase, per_run(f"traced-{bundle}", launcher_phase(phase)), floor_phase(phase))
                        for phase in phases]
    return rows


def lifetime_and_warm_start(emit, results, medians):
    """The rows of the run's lifetime (the sweep of stale runs) and of warm
    start, from the same alternating rounds as the rest. Beside the ratio of
    the medians, the median of the ratios within each round: the two programs
    of a row ran in the same round, so that ratio does not follow the load
    from one round to the next."""
    walls = {}
    for r in results:
        if r["mode"] == "time":
            walls.setdefault(r["name"], {})[r["round"]] = r["wall_us"]
    stale = f"launcher-tiny-stale{STALE_RUNS}"
    lines = []

    def row(label, name, floor_name, target):
        if name not in medians or floor_name not in medians:
            return
        value, floor = medians[name], medians[floor_name]
        paired = [walls[name][r] / walls[floor_name][r] for r in walls[name] if r in walls[floor_name]]
        lines.append(f"| {label} | {ms(value):.1f} ms | {ms(floor):.1f} ms | {value / floor:.3f} | "
                     f"{statistics.median(paired):.3f} | {target} |")

    row(f"tiny: {STALE_RUNS} stale run folders present vs none ({stale} vs launcher-tiny)", stale,
        "launcher-tiny", "<= 1.05")
    row("large, warm (store built by an untimed first start) vs pair", "launcher-warm-large", "pair-large",
        "<= 1.25")
    row("large, warm first start (store removed before each launch) vs launcher-large", "launcher-warm-first-large",
        "launcher-large", "<= 1.10")
    row("large, warm with verify vs launcher-large", "launcher-warm-verify-large", "launcher-large", "<= 0.6")
    row("tiny, warm vs pair", "launcher-warm-tiny", "pair-tiny", "<= 1.15")
    row("for information: tiny (job, lock and sweep, as shipped) vs pair", "launcher-tiny", "pair-tiny", "")
    row("for information: large, warm vs launcher-large", "launcher-warm-large", "launcher-large", "")
    row("for information: large, warm with verify vs warm", "launcher-warm-verify-large", "launcher-warm-large", "")
    row("for information: tiny, warm vs launcher-tiny", "launcher-warm-tiny", "launcher-tiny", "")
    if not lines:
        return
    emit("### Run lifetime and warm start (same rounds)")
    emit()
    emit("| measure | launcher | floor | ratio of medians | median of per-round ratios | target |")
    emit("|---|---:|---:|---:|---:|---:|")
    for line in lines:
        emit(line)
    emit()
    for r in results:
        if r["mode"] == "clear":
            left = r["output"].split("=", 1)[1].split(",") if "=" in r["output"] else []
            cleared = bool(left) and left[-1] == "0"
            starts = str(r["round"]) if cleared else f"not cleared after {r['round']}"
            emit(f"Starts to clear {STALE_RUNS} stale run folders (planted once, then launcher-tiny started until "
                 f"none is left): {starts}; left after each start: {', '.join(left)}.")
            emit()


def real_program(emit, results, medians):
    """The headline: the real program's launches side by side."""
    walls = {}
    for r in results:
        if r["mode"] == "time":
            walls.setdefault(r["name"], {})[r["round"]] = r["wall_us"]
    if "zstd-plain-version" not in medians:
        return

    def paired(name, floor_name):
        ratios = [walls[name][r] / walls[floor_name][r] for r in walls[name] if r in walls.get(floor_name, {})]
        return statistics.median(ratios) if ratios else float("nan")

    emit("### A real program: Debian's zstd CLI (same rounds)")
    emit()
    emit("| launch | `--version` ms | vs plain | compress 50 MB ms | vs plain |")
    emit("|---|---:|---:|---:|---:|")
    for kind, _, _, _ in ZSTD_KINDS:
        version, compress = medians.get(f"zstd-{kind}-version"), medians.get(f"zstd-{kind}-compress")
        if version is None or compress is None:
            continue
        emit(f"| {kind} | {ms(version):.1f} | {paired(f'zstd-{kind}-version', 'zstd-plain-version'):.2f} | "
             f"{ms(compress):.1f} | {paired(f'zstd-{kind}-compress', 'zstd-plain-compress'):.2f} |")
    emit()
    emit("| measure | launch | floor | ratio of medians | median of per-round ratios | target |")
    emit("|---|---:|---:|---:|---:|---:|")

    def row(label, name, floor_name, target):
        if name not in medians or floor_name not in medians:
            return
        value, floor = medians[name], medians[floor_name]
        emit(f"| {label} | {ms(value):.1f} ms | {ms(floor):.1f} ms | {value / floor:.3f} | "
             f"{paired(name, floor_name):.3f} | {target} |")

    row("in place `--version` vs the packaged launch (cold)", "zstd-in-place-version", "zstd-cold-version", "<= 0.55")
    row("in place `--version` vs two plain processes", "zstd-in-place-version", "zstd-two-processes-version",
        "<= 1.00")
    row("in place, compress 50 MB vs plain", "zstd-in-place-compress", "zstd-plain-compress", "<= 1.25")
    row("warm `--version` vs cold", "zstd-warm-version", "zstd-cold-version", "")
    # The CLI packed as the program it is, against the same program started
    # by a plain parent: the two-process floor of that launch.
    row("program `--version` vs two plain processes", "zstd-program-cold-version", "zstd-two-processes-version",
        "<= 1.6")
    row("program, compress 50 MB vs two plain processes", "zstd-program-cold-compress",
        "zstd-two-processes-compress", "<= 1.15")
    row("program warm `--version` vs two plain processes", "zstd-program-warm-version",
        "zstd-two-processes-version", "<= 1.45")
    row("program in place `--version` vs two plain processes", "zstd-program-in-place-version",
        "zstd-two-processes-version", "")
    for kind, _ in ZSTD_OVERLAP_KINDS:
        alone = kind.replace("-overlapped", "")
        name, floor_name = f"zstd-{kind}-version", f"zstd-{alone}-version"
        if name in medians and floor_name in medians:
            extra = [walls[name][r] - walls[floor_name][r] for r in walls[name] if r in walls[floor_name]]
            emit(f"| {alone}, `--version` while another run of it goes on, minus the same alone | "
                 f"{ms(medians[name]):.1f} ms | {ms(medians[floor_name]):.1f} ms | "
                 f"{ms(statistics.median(extra)):+.1f} ms (median per round) | | <= +50 ms |")
    emit()


def report(args):
    paths = Paths(args.build)
    results = read_results(paths)
    out = []

    def emit(line=""):
        out.append(line)

    if args.only_zstd:
        medians = {}
        for r in results:
            if r["mode"] == "time":
                medians.setdefault(r["name"], []).append(r["wall_us"])
        emit(f"Measured on {machine_line()}; {time.strftime('%Y-%m-%d')}.")
        emit()
        real_program(emit, results, {name: statistics.median(v) for name, v in medians.items()})
        text = "\n".join(out)
        print(text)
        return
    traces = read_traces(paths)
    with open(paths.prepared) as source:
        prepared = json.load(source)

    timing = {}
    for r in results:
        if r["mode"] == "time":
            timing.setdefault(r["name"], []).append(r["wall_us"])
    rounds = min(len(v) for v in timing.values())
    emit(f"Measured on {machine_line()}; {time.strftime('%Y-%m-%d')}.")
    emit("A shared machine: other builds ran at the same time, so absolute times drift; the ratios come from "
         "programs run side by side, alternating, in the same rounds.")
    emit()
    emit(f"### Wall time ({rounds} alternating rounds; median, min-max)")
    emit()
    emit("| program | median ms | min-max ms |")
    emit("|---|---:|---:|")
    medians = {}
    for name in sorted(timing):
        median, low, high = summary_of(timing[name])
        medians[name] = median
        emit(f"| {name} | {ms(median):.1f} | {ms(low):.1f}-{ms(high):.1f} |")
    emit()

    real_program(emit, results, medians)

    emit("### Against the floors")
    emit()
    emit("| measure | launcher | floor | ratio | target |")
    emit("|---|---:|---:|---:|---:|")
    # The console flavour ("console-large") is held to the windowed floors.
    for bundle in ("large", "large_w23", "console-large"):
        if f"launcher-{bundle}" not in medians:
            continue
        data_floor = medians[f"unpack-floor-{bundle.replace('console-', '')}"]
        floor = data_floor + medians["pair-large"] - medians["bare-large"]
        emit(f"| {bundle}: end-to-end vs unpack-floor + pair - bare | {ms(medians[f'launcher-{bundle}']):.1f} ms | "
             f"{ms(floor):.1f} ms | {medians[f'launcher-{bundle}'] / floor:.3f} | <= 1.10 |")
    if "bare-load-large" in medians:
        load = medians["bare-load-large"] - medians["bare-large"]
        floor = medians["unpack-floor-large"] + medians["pair-large"] - medians["bare-large"] + load
        emit(f"| large, for information: the same floor plus loading the main library (bare-load - bare = "
             f"{ms(load):.1f} ms) | {ms(medians['launcher-large']):.1f} ms | {ms(floor):.1f} ms | "
             f"{medians['launcher-large'] / floor:.3f} | |")
    for bundle in ("tiny", "console-tiny"):
        if f"launcher-{bundle}" in medians:
            # The launcher as shipped holds its child in a job, keeps a lock
            # file for its run and sweeps earlier runs' leftovers.
            shipped = " (job, lock and sweep, as shipped)" if bundle == "tiny" else ""
            emit(f"| {bundle}{shipped}: end-to-end vs pair | {ms(medians[f'launcher-{bundle}']):.1f} ms | "
                 f"{ms(medians['pair-tiny']):.1f} ms | {medians[f'launcher-{bundle}'] / medians['pair-tiny']:.3f} | "
                 f"<= 1.15 |")

    peaks = {}
    child_peaks = {}
    for r in results:
        if r["mode"] != "memory":
            continue
        peaks.setdefault(r["name"], []).append(r["peak_ws"])
        for word in r["output"].split():
            if word.startswith("peak_ws="):
                child_peaks.setdefault(r["name"], []).append(int(word[8:]))
    peak = {name: statistics.median(v) for name, v in peaks.items()}
    child = {name: statistics.median(v) for name, v in child_peaks.items()}
    flavours = ("large", "large_w23", "tiny", "console-large", "console-tiny")
    for bundle in flavours:
        floor_bundle = bundle.replace("console-", "")
        if f"launcher-{bundle}" in peak:
            emit(f"| {bundle}: parent peak working set vs unpack-floor | {fmt_bytes(peak[f'launcher-{bundle}'])} | "
                 f"{fmt_bytes(peak[f'unpack-floor-{floor_bundle}'])} | "
                 f"{peak[f'launcher-{bundle}'] / peak[f'unpack-floor-{floor_bundle}']:.3f} | <= 1.05 |")
    for bundle in flavours:
        tree_bundle = "tiny" if bundle.endswith("tiny") else "large"
        if f"launcher-{bundle}" in child and f"bare-load-{tree_bundle}" in child:
            emit(f"| {bundle}: child peak working set vs bare process loading the library | "
                 f"{fmt_bytes(child[f'launcher-{bundle}'])} | {fmt_bytes(child[f'bare-load-{tree_bundle}'])} | "
                 f"{child[f'launcher-{bundle}'] / child[f'bare-load-{tree_bundle}']:.3f} | <= 1.10 |")

    if "unpack-floor-large-1m" in medians:
        emit(f"| for information: the data floor writing 32 KiB chunks vs 1 MiB chunks (large) | "
             f"{ms(medians['unpack-floor-large']):.1f} ms | {ms(medians['unpack-floor-large-1m']):.1f} ms | "
             f"{medians['unpack-floor-large'] / medians['unpack-floor-large-1m']:.3f} | |")
    if "bare-noshell-tiny" in medians:
        emit(f"| for information: a process start importing SHELL32 vs one importing KERNEL32 only (tiny image) | "
             f"{ms(medians['bare-tiny']):.1f} ms | {ms(medians['bare-noshell-tiny']):.1f} ms | "
             f"{medians['bare-tiny'] / medians['bare-noshell-tiny']:.3f} | |")
    launcher_size = os.path.getsize(paths.exe("launcher-nobundle"))
    smallest = os.path.getsize(paths.exe("min-zstd-packed"))
    same_options = os.path.getsize(paths.exe("min-zstd"))
    emit(f"| executable without bundle vs smallest static exe with the same decoder | {launcher_size:,} B | "
         f"{smallest:,} B | {launcher_size / smallest:.3f} | <= 1.25 |")
    emit(f"| the same, yardstick linked with the launcher's options (4 KiB file alignment) | {launcher_size:,} B | "
         f"{same_options:,} B | {launcher_size / same_options:.3f} | |")
    packer = prepared["packer"]["large"]
    cli = prepared["reference"]["cli"]
    emit(f"| packer output vs zstd tool (same level, window, checksum, threads) | {packer['frame_bytes']:,} B | "
         f"{cli['frame_bytes']:,} B | {packer['frame_bytes'] / cli['frame_bytes']:.4f} | <= 1.01 |")
    emit(f"| packer wall time vs zstd tool | {packer['seconds']:.1f} s | {cli['seconds']:.1f} s | "
         f"{packer['seconds'] / cli['seconds']:.3f} | <= 1.10 |")
    built = prepared["build"]["large"]
    emit(f"| `build` (whole launcher) wall time vs `pack` (bundle only) | {built['seconds']:.1f} s | "
         f"{packer['seconds']:.1f} s | {built['seconds'] / packer['seconds']:.3f} | <= 1.05 |")
    emit()
    emit(f"zstd tool: `{cli['command']}` on the packer's own entry stream ({cli['stream_bytes']:,} bytes), "
         "read back from its bundle. Packer times include reading the tree's 76 files.")
    emit()

    lifetime_and_warm_start(emit, results, medians)

    emit("### The large bundle: packer default against the level's own window")
    emit()
    w23 = prepared["reference"]["w23"]
    emit("| setting | frame bytes | blocks (compressed/raw/rle) | end-to-end ms | parent peak |")
    emit("|---|---:|---:|---:|---:|")
    packer_window = (f"2^{packer['frame']['window_log']}" if packer["frame"]["window_log"]
                     else "the whole stream (single segment)")
    for label, bundle, info in ((f"level 19, window {packer_window} (packer default)", "large", packer),
                                (f"level 19, window 2^{LEVEL_WINDOW_LOG} (the level's own)", "large_w23", w23)):
        blocks = info["frame"]["blocks"]
        wall = medians.get(f"launcher-{bundle}")
        emit(f"| {label} | {info['frame_bytes']:,} | {blocks['compressed']}/{blocks['raw']}/{blocks['rle']} | "
             f"{ms(wall) if wall else float('nan'):.1f} | {fmt_bytes(peak.get(f'launcher-{bundle}', 0))} |")
    emit()
    emit(f"Tiny bundle: {prepared['packer']['tiny']['bundle_bytes']:,} bytes, packed in "
         f"{prepared['packer']['tiny']['seconds']:.2f} s.")
    emit()

    emit("### Where the time goes (traced launcher against the floors, medians of the traced rounds, ms)")
    emit()
    rows = split_rows(paths, results, traces)
    for bundle in ("large", "tiny"):
        emit(f"{bundle} tree:")
        emit()
        emit("| phase | launcher | floor | excess |")
        emit("|---|---:|---:|---:|")
        total_launcher = total_floor = 0.0
        for phase, launcher_value, floor_value in rows[bundle]:
            if launcher_value is None or floor_value is None:
                emit(f"| {phase} | {launcher_value if launcher_value is not None else '-'} | "
                     f"{floor_value if floor_value is not None else '-'} | |")
                continue
            total_launcher += launcher_value
            total_floor += floor_value
            emit(f"| {phase} | {launcher_value:.1f} | {floor_value:.1f} | {launcher_value - floor_value:+.1f} |")
        emit(f"| sum | {total_launcher:.1f} | {total_floor:.1f} | {total_launcher - total_floor:+.1f} |")
        emit()
        emit("Inside those phases, the launcher's own steps (ms):")
        emit()
        emit("| step | launcher |")
        emit("|---|---:|")
        for label, value in rows[bundle + "-parts"]:
            emit(f"| {label} | {'-' if value is None else f'{value:.1f}'} |")
        emit()
    emit("The floor's phases come from unpack-floor (start, decode, writes, removal, exit) and pair (child start, "
         "child run and exit). The traced launcher is the launcher's own code with time stamps at its calls; "
         "the headline figures above use the untraced one.")
    emit()

    emit("### Image")
    emit()
    placement = bundle_placement(paths.exe("launcher-large"))
    if placement is None:
        emit("launcher-large.exe: no resource RT_RCDATA 27 found")
    else:
        aligned = placement["section_file_offset"] % PAGE == 0
        mappable = placement["data_file_offset"] % PAGE == placement["data_rva"] % PAGE
        emit(f"launcher-large.exe: the bundle ({placement['data_size']:,} bytes) is in section {placement['section']}, "
             f"which starts at file offset {placement['section_file_offset']:#x} "
             f"({'a multiple of 4096: mapped, not read' if aligned else 'NOT a multiple of 4096: read whole at every start'}); "
             f"bundle data at file offset {placement['data_file_offset']:#x}, RVA {placement['data_rva']:#x} "
             f"({'same offset within the page' if mappable else 'different offsets within the page'}).")
    _, sections, _ = pe_sections(paths.exe("launcher-nobundle"))
    emit()
    emit("| launcher-nobundle section | file bytes | memory bytes |")
    emit("|---|---:|---:|")
    for s in sections:
        emit(f"| {s['name']} | {s['raw_size']:,} | {s['virtual_size']:,} |")
    emit()

    text = "\n".join(out)
    print(text)
    with open(paths.report, "w") as out_file:
        out_file.write(text + "\n")
    print(f"\nbench: report written to {paths.report}")


# --- split ----------------------------------------------------------------------------------

# The launches the phase split traces: row, program, arguments ("{zstd}" is
# the plain zstd.exe), and whether it keeps a store (built by the untraced
# start every launch gets first).
SPLIT_LAUNCHES = [
    ("tiny: pair", "pair-tiny", "", False),
    ("tiny: cold", "launcher-tiny", "", False),
    ("tiny: warm", "launcher-warm-tiny", "", True),
    ("zstd --version: two-processes", "spawn", '"{zstd}" --version', False),
    ("zstd --version: cold", "zstd-cold", "--version", False),
    ("zstd --version: warm", "zstd-warm", "--version", True),
    ("zstd --version: in-place", "zstd-inplace", "--version", True),
    ("zstd --version: program-cold", "zstd-program-cold", "--version", False),
    ("zstd --version: program-warm", "zstd-program-warm", "--version", True),
    ("zstd --version: program-in-place", "zstd-program-inplace", "--version", True),
]
RELAY_KEY = "HKCU\\Software\\Wine\\Debug"


def split(args):
    """Single launches traced by Wine (bench/wine_split.py), the order
    rotating from run to run; prints the median of each phase."""
    paths = Paths(args.build)
    runner = wine_command(paths)
    zstd = paths.windows(paths.zstd_plain)
    launches = []
    for row, program, arguments, warm in SPLIT_LAUNCHES:
        exe = paths.exe(program)
        if not os.path.exists(exe):
            raise SystemExit(f"bench: {exe} is missing; build the target bench_programs first")
        command = [paths.windows(exe)] + ([a.replace("{zstd}", zstd).strip('"') for a in arguments.split(" ")]
                                          if arguments else [])
        launches.append((row, command, warm))

    trace_file = os.path.join(paths.bench, "split-trace.txt")

    def run(command, debug=None):
        """The trace goes through a file: Wine's services and desktop, when a
        launch starts them, keep the streams they inherit open for good."""
        environment = dict(os.environ)
        if debug:
            environment["ONEFILE_WINE_DEBUG"] = debug
        with open(trace_file, "w") as trace:
            subprocess.run(runner + command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=trace)
        with open(trace_file, errors="replace") as trace:
            return trace.read()

    # One server for the whole split, as for the rounds (scripts/bench.sh),
    # with Wine's services up and every program started once untraced, so
    # that no traced launch pays for a first start.
    server = dict(os.environ, WINEPREFIX=os.path.join(paths.build, "wineprefix"))
    subprocess.run(["wineserver", "-p"], env=server, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    run(["cmd", "/c", "exit"])
    for _, command, _ in launches:
        run(command)
    run(["reg", "add", RELAY_KEY, "/v", "RelayInclude", "/t", "REG_SZ", "/d", wine_split.RELAY_INCLUDE, "/f"])
    traces = {row: [] for row, _, _ in launches}
    try:
        for round_number in range(args.runs):
            shift = round_number % len(launches)
            for row, command, _ in launches[shift:] + launches[:shift]:
                traces[row].append(run(command, wine_split.WINE_DEBUG))
    finally:
        run(["reg", "delete", RELAY_KEY, "/v", "RelayInclude", "/f"])
        os.remove(trace_file)
        subprocess.run(["wineserver", "-k"], env=server, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    short = {"parent: start to own code": "parent start", "parent: own work": "parent own work",
             "child creation": "child creation", "child: start to own code": "child start",
             "child: own work to exit": "child own work to exit", "child: start to exit": "child start to exit",
             "application to exit": "application to exit", "parent: after the child": "after the child",
             "total": "total"}
    lines = [f"Phase split, Wine's time stamps, median of {args.runs} single launches each (ms):", "",
             "| launch | " + " | ".join(short[p] for p in wine_split.PHASES) + " | traces |",
             "|---|" + "---:|" * (len(wine_split.PHASES) + 1)]
    for row, _, _ in launches:
        medians, count = wine_split.median_phases(traces[row])
        cells = [f"{medians[p]:.1f}" if p in medians else "" for p in wine_split.PHASES]
        lines.append(f"| {row} | " + " | ".join(cells) + f" | {count} |")
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(paths.bench, "split.md"), "w") as out:
        out.write(text + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prepare")
    p.add_argument("--build", required=True)
    p.add_argument("--no-pack-timing", action="store_true", help="keep bundles and packing times of an earlier run")
    m = commands.add_parser("measure")
    m.add_argument("--build", required=True)
    m.add_argument("--rounds", type=int, default=DEFAULT_ROUNDS)
    m.add_argument("--only-zstd", action="store_true", help="only the real program's rows")
    r = commands.add_parser("report")
    r.add_argument("--build", required=True)
    r.add_argument("--only-zstd", action="store_true", help="only the real program's rows")
    t = commands.add_parser("split", help="the phase split of single launches, from Wine's own trace")
    t.add_argument("--build", required=True)
    t.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    {"prepare": prepare, "measure": measure, "report": report, "split": split}[args.command](args)


if __name__ == "__main__":
    main()
