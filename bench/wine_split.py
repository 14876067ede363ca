"""The phase split of single launches under Wine, from Wine's own time stamps.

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
import re
import statistics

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
