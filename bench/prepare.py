"""bench.py prepare: the application trees, their bundles made by the
packing tool (timed), and the same entry stream compressed by the zstd tool
(timed), with the figures kept in <build>/bench/data/prepared.json."""
import hashlib
import json
import os
import struct
import subprocess
import sys
import time

from bench_common import LEVEL_WINDOW_LOG, MAIN_LIBRARY, Paths

HERE = os.path.dirname(os.path.abspath(__file__))
# The packing tool splits the stream into jobs of half its size, within these
# bounds, so that its two workers both have work; the zstd tool gets the same.
PACKER_WORKERS = 2
MIN_JOB = 4 << 20
MAX_JOB = 32 << 20


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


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
