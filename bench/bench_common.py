"""What every command of the benchmark shares: where things are in the
build, how a Windows program is started there, the launch kinds of the real
program, and the runner's result and trace files."""
import os

MAIN_LIBRARY = "AppCore.dll"
# Stale run folders planted before the launches that measure the sweep.
STALE_RUNS = 50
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
# The same launchers made from an earlier commit's ready console launcher
# (scripts/bench.sh --before REV), when the build has them: run in the same
# rounds, so that before and after are compared side by side.
ZSTD_BEFORE_KINDS = [
    ("cold-before", "zstd-before-cold", None, "-"),
    ("warm-before", "zstd-before-warm", None, "warm"),
    ("in-place-before", "zstd-before-inplace", None, "warm"),
    ("program-cold-before", "zstd-before-program-cold", None, "-"),
    ("program-in-place-before", "zstd-before-program-inplace", None, "warm"),
]
# A script that runs the tool again and again: SCRIPT_RUNS `--version` runs in
# a row, timed as one (the runner's repeat=N), in fewer rounds.
SCRIPT_RUNS = 200
SCRIPT_ROUNDS = 3
ZSTD_SCRIPT_KINDS = ["plain", "in-place", "program-in-place", "in-place-before", "program-in-place-before"]
# Level 19's own window for inputs of this size.
LEVEL_WINDOW_LOG = 23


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
