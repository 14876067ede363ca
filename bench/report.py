"""bench.py report: the tables of the measured rounds against the floors,
printed and written to <build>/bench/report.md."""
import json
import os
import platform
import statistics
import struct
import subprocess
import time

from bench_common import (LEVEL_WINDOW_LOG, SCRIPT_RUNS, STALE_RUNS, ZSTD_BEFORE_KINDS, ZSTD_KINDS, ZSTD_OVERLAP_KINDS,
                          Paths, read_results,
                          read_traces)

PAGE = 4096
MIB = 1024 * 1024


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
    for kind, _, _, _ in ZSTD_KINDS + ZSTD_BEFORE_KINDS:
        version, compress = medians.get(f"zstd-{kind}-version"), medians.get(f"zstd-{kind}-compress")
        if version is None:
            continue
        compress_cells = (f"{ms(compress):.1f} | {paired(f'zstd-{kind}-compress', 'zstd-plain-compress'):.2f}"
                          if compress is not None else " | ")
        emit(f"| {kind} | {ms(version):.1f} | {paired(f'zstd-{kind}-version', 'zstd-plain-version'):.2f} | "
             f"{compress_cells} |")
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
        "zstd-two-processes-version", "<= 1.25")
    # The console image that imports the kernel alone, against plain and
    # against the same launchers made from the earlier ready launcher.
    row("in place `--version` vs plain", "zstd-in-place-version", "zstd-plain-version", "<= 1.25")
    row("cold `--version` vs cold before", "zstd-cold-version", "zstd-cold-before-version", "<= 0.60")
    row("program cold `--version` vs two plain processes", "zstd-program-cold-version", "zstd-two-processes-version",
        "<= 1.35")
    row("before: in place `--version` vs plain", "zstd-in-place-before-version", "zstd-plain-version", "")
    row("before: program cold `--version` vs two plain processes", "zstd-program-cold-before-version",
        "zstd-two-processes-version", "")
    row("before: program in place `--version` vs two plain processes", "zstd-program-in-place-before-version",
        "zstd-two-processes-version", "")
    row(f"{SCRIPT_RUNS} `--version` runs in a row, in place vs plain", "zstd-in-place-script", "zstd-plain-script",
        "<= 1.3")
    row(f"{SCRIPT_RUNS} runs in a row, program in place vs plain", "zstd-program-in-place-script",
        "zstd-plain-script", "")
    row(f"before: {SCRIPT_RUNS} runs in a row, in place vs plain", "zstd-in-place-before-script",
        "zstd-plain-script", "")
    row(f"before: {SCRIPT_RUNS} runs in a row, program in place vs plain", "zstd-program-in-place-before-script",
        "zstd-plain-script", "")
    for kind, _ in ZSTD_OVERLAP_KINDS:
        alone = kind.replace("-overlapped", "")
        name, floor_name = f"zstd-{kind}-version", f"zstd-{alone}-version"
        if name in medians and floor_name in medians:
            extra = [walls[name][r] - walls[floor_name][r] for r in walls[name] if r in walls[floor_name]]
            emit(f"| {alone}, `--version` while another run of it goes on, minus the same alone | "
                 f"{ms(medians[name]):.1f} ms | {ms(medians[floor_name]):.1f} ms | "
                 f"{ms(statistics.median(extra)):+.1f} ms (median per round) | | <= +50 ms |")
    emit()


def wall_time(emit, results):
    """The header and every program's wall time; the medians, by name."""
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
    return medians


def memory_peaks(results):
    """Median peak working sets of the memory rounds: the parent's, as the
    runner saw it, and the child's, as the child printed it."""
    peaks = {}
    child_peaks = {}
    for r in results:
        if r["mode"] != "memory":
            continue
        peaks.setdefault(r["name"], []).append(r["peak_ws"])
        for word in r["output"].split():
            if word.startswith("peak_ws="):
                child_peaks.setdefault(r["name"], []).append(int(word[8:]))
    return ({name: statistics.median(v) for name, v in peaks.items()},
            {name: statistics.median(v) for name, v in child_peaks.items()})


def against_floors(emit, paths, prepared, medians, peak, child):
    """The headline ratios: time, memory, image size and the packer."""
    emit("### Against the floors")
    emit()
    emit("| measure | launcher | floor | ratio | target |")
    emit("|---|---:|---:|---:|---:|")
    floor_time_rows(emit, medians)
    floor_memory_rows(emit, peak, child)
    floor_size_and_packer_rows(emit, paths, prepared, medians)


def floor_time_rows(emit, medians):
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


def floor_memory_rows(emit, peak, child):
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


def floor_size_and_packer_rows(emit, paths, prepared, medians):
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


def window_comparison(emit, prepared, medians, peak):
    """The large bundle packed with the packer's window and with the level's own."""
    emit("### The large bundle: packer default against the level's own window")
    emit()
    packer = prepared["packer"]["large"]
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


def where_the_time_goes(emit, paths, results, traces):
    """The traced launcher's phases against the floors' and its own steps."""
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


def image(emit, paths):
    """Where the bundle sits in a launcher, and the sections of one without it."""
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

    medians = wall_time(emit, results)
    real_program(emit, results, medians)
    peak, child = memory_peaks(results)
    against_floors(emit, paths, prepared, medians, peak, child)
    lifetime_and_warm_start(emit, results, medians)
    window_comparison(emit, prepared, medians, peak)
    where_the_time_goes(emit, paths, results, traces)
    image(emit, paths)

    text = "\n".join(out)
    print(text)
    with open(paths.report, "w") as out_file:
        out_file.write(text + "\n")
    print(f"\nbench: report written to {paths.report}")
