"""The phase split of single launches under Wine, from Wine's own time stamps
(`bench.py split`: the launches, traced, and the table of their phases).

Each launch runs with Wine's loader trace and a relay trace narrowed to the
few calls that mark the phases (RelayInclude below), so the tracing costs
next to nothing between them. Unlike the traced launcher (`traced-<bundle>`,
which stamps the launcher's own code), this sees what happens before a
process's own code runs (the loading and start of the libraries it imports)
and works for every launch kind (cold, warm, in place, program) without a
traced copy of each.

Phases of a launch, each the median over the runs:

- parent: start to own code: from the image's load to the return of the
  last library start (SHELL32's, for a launcher) or, for a program without
  SHELL32, to its first traced call;
- parent: own work: from there to the call that starts the second process
  or, in a one-process launch, to the load of the application's library;
- child creation: the call that starts the second process, and for a
  launcher its job and resumption, up to the parent's wait;
- child: start to own code, and child: own work to exit (a launcher as the
  child: split at SHELL32's start; a plain program: one figure, start to
  exit);
- application to exit: a one-process launch, from the library's load;
- parent: after the child: from the child's exit to the parent's;
- total: the parent's image load to its exit call (the process's end after
  that is not in it).
"""
import os
import re
import statistics
import subprocess

from bench_common import Paths, wine_command

# The calls that mark the phases; only these are traced.
RELAY_INCLUDE = ";".join([
    "kernel32.CreateProcessW", "kernel32.WaitForSingleObject", "kernel32.ExitProcess",
    "kernel32.SetDefaultDllDirectories", "kernel32.SetEnvironmentVariableW", "kernel32.LoadLibraryExW",
])
WINE_DEBUG = "+timestamp,+loaddll,+relay"

PHASES = [
    "parent: start to own code",
    "parent: own work",
    "child creation",
    "child: start to own code",
    "child: own work to exit",
    "child: start to exit",
    "application to exit",
    "parent: after the child",
    "total",
]

_LINE = re.compile(r"^(\d+\.\d+):([0-9a-f]{4}):(.*)")
# The launch's own images; Wine's programs (its services, the desktop) are
# built in, not native.
_IMAGE = re.compile(r'Loaded L"[^"]*\.exe" at [0-9A-F]+: native')
_SHELL_STARTED = re.compile(r"Ret  PE DLL .*L\"SHELL32\.dll\",reason=PROCESS_ATTACH")
_OWN_CALL = re.compile(r"^Call KERNEL32\.")
_CREATE = re.compile(r"^Call KERNEL32\.CreateProcessW")
_WAIT = re.compile(r"^Call KERNEL32\.WaitForSingleObject")
_EXIT = re.compile(r"^Call KERNEL32\.ExitProcess")
# The application's library: loaded by its full path from the run folder or
# the store, with the search the launcher sets for it (not a System32 load).
_APPLICATION_LOAD = re.compile(r'^Call KERNEL32\.LoadLibraryExW\([0-9a-f]+ L"[A-Za-z]:\\\\[^"]*",[0-9a-f]+,(?!00000800)')


def _events(text):
    events = []
    for line in text.splitlines():
        match = _LINE.match(line)
        if match:
            events.append((float(match.group(1)) * 1000.0, match.group(2), match.group(3)))
    return events


def _first(events, thread, pattern, after=float("-inf")):
    for at, who, what in events:
        if who == thread and at >= after and pattern.search(what):
            return at
    return None


def _last(events, thread, pattern):
    found = None
    for at, who, what in events:
        if who == thread and pattern.search(what):
            found = at
    return found


def phases_of(text):
    """The phases of one launch from its trace, or None when the trace does
    not show a whole launch."""
    events = _events(text)
    threads = []
    for _, who, what in events:
        if who not in threads and _IMAGE.search(what):
            threads.append(who)
    if not threads:
        return None
    parent = threads[0]
    child = threads[1] if len(threads) > 1 else None
    start = _first(events, parent, _IMAGE)
    own = _first(events, parent, _SHELL_STARTED) or _first(events, parent, _OWN_CALL)
    parent_exit = _last(events, parent, _EXIT)
    if start is None or own is None or parent_exit is None:
        return None
    result = {"parent: start to own code": own - start, "total": parent_exit - start}
    if child is None:
        load = _first(events, parent, _APPLICATION_LOAD, own)
        if load is None:
            return None
        result["parent: own work"] = load - own
        result["application to exit"] = parent_exit - load
        return result
    create = _first(events, parent, _CREATE, own)
    wait = _first(events, parent, _WAIT, create or own)
    child_start = _first(events, child, _IMAGE)
    child_own = _first(events, child, _SHELL_STARTED)
    child_exit = _first(events, child, _EXIT)
    if None in (create, wait, child_start, child_exit):
        return None
    result["parent: own work"] = create - own
    result["child creation"] = wait - create
    result["child: start to exit"] = child_exit - child_start
    if child_own is not None:
        result["child: start to own code"] = child_own - child_start
        result["child: own work to exit"] = child_exit - child_own
    result["parent: after the child"] = parent_exit - child_exit
    return result


def median_phases(traces):
    """Median of each phase over the traces that show a whole launch, and
    how many did."""
    found = [p for p in (phases_of(t) for t in traces) if p is not None]
    medians = {}
    for phase in PHASES:
        values = [p[phase] for p in found if phase in p]
        if values:
            medians[phase] = statistics.median(values)
    return medians, len(found)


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
    ("zstd --version: cold, before", "zstd-before-cold", "--version", False),
    ("zstd --version: in-place, before", "zstd-before-inplace", "--version", True),
    ("zstd --version: program-cold, before", "zstd-before-program-cold", "--version", False),
]
RELAY_KEY = "HKCU\\Software\\Wine\\Debug"


def split(args):
    """Single launches traced by Wine, the order rotating from run to run;
    prints the median of each phase (PHASES above)."""
    paths = Paths(args.build)
    runner = wine_command(paths)
    zstd = paths.windows(paths.zstd_plain)
    launches = []
    for row, program, arguments, warm in SPLIT_LAUNCHES:
        exe = paths.exe(program)
        # The earlier version's launchers are there only when built; with
        # --only-zstd, so are the rows of the generated trees.
        optional = "before" in row or (args.only_zstd and not row.startswith("zstd"))
        if not os.path.exists(exe):
            if optional:
                continue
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
    run(["reg", "add", RELAY_KEY, "/v", "RelayInclude", "/t", "REG_SZ", "/d", RELAY_INCLUDE, "/f"])
    traces = {row: [] for row, _, _ in launches}
    try:
        for round_number in range(args.runs):
            shift = round_number % len(launches)
            for row, command, _ in launches[shift:] + launches[:shift]:
                traces[row].append(run(command, WINE_DEBUG))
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
             "| launch | " + " | ".join(short[p] for p in PHASES) + " | traces |",
             "|---|" + "---:|" * (len(PHASES) + 1)]
    for row, _, _ in launches:
        medians, count = median_phases(traces[row])
        cells = [f"{medians[p]:.1f}" if p in medians else "" for p in PHASES]
        lines.append(f"| {row} | " + " | ".join(cells) + f" | {count} |")
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(paths.bench, "split.md"), "w") as out:
        out.write(text + "\n")
