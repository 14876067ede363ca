#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_seeds.py <path of onefile-pack>

The seeds are kept in the tree; this script only shows how they were made
and remakes them. Inputs that once found a fault are kept next to them under
names of their own (crash-*, leak-*, timeout-*) and are never overwritten.
The input layouts are described at the top of each target's source.
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- bundle_reader --------------------------------------------------------

def record(name, content):
    return name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(content)) + content


END = b"\0\0"


def stream_input(stream, checksum=False, content_size=False, two_frames=False, trailer=False,
                 folder_length=None, empty_folder=False, split=0):
    settings = ((1 if checksum else 0) | (2 if content_size else 0) | (4 if two_frames else 0)
                | (8 if trailer else 0) | (16 if folder_length is not None else 0)
                | (32 if empty_folder else 0))
    return bytes([1, settings]) + struct.pack("<HH", split, folder_length or 0) + stream


def bundle_reader_seeds(packer):
    app = record("app.dll", b"MZ" + bytes(range(64))) + record("data\\notes.txt", b"hello\r\n")
    write("bundle_reader", "two-entries", stream_input(app + END))
    write("bundle_reader", "no-entries", stream_input(END))
    write("bundle_reader", "empty-file-and-odd-offsets",
          stream_input(record("a", b"") + record("b\\c d.e", b"xyz") + record("f", b"1") + END, checksum=True))
    write("bundle_reader", "two-frames-trailer",
          stream_input(app + END + b"ignored after the end", two_frames=True, trailer=True, split=37,
                       content_size=True))
    write("bundle_reader", "longest-name-second",
          stream_input(record("m.dll", b"m") + record("n" * 1023, b"long") + END))
    write("bundle_reader", "name-too-long", stream_input(record("m.dll", b"m") + record("n" * 1024, b"") + END))
    write("bundle_reader", "outside-names",
          stream_input(record("m.dll", b"m") + record("..\\up.txt", b"x") + END))
    write("bundle_reader", "rooted-name", stream_input(record("\\root.txt", b"x") + END))
    write("bundle_reader", "device-name",
          stream_input(record("m.dll", b"m") + record("data\\nul.txt", b"to the device") + END))
    write("bundle_reader", "drive-name", stream_input(record("C:x.txt", b"x") + END))
    write("bundle_reader", "size-beyond-stream",
          stream_input(record("m.dll", b"m") + "big".encode("utf-16-le") + b"\0\0" + struct.pack("<Q", 1 << 40)
                       + b"only this"))
    write("bundle_reader", "cut-in-size", stream_input(record("m.dll", b"m") + b"x\0\0\0\x05\0"))
    write("bundle_reader", "no-end-record", stream_input(app))
    write("bundle_reader", "main-library-path-too-long",
          stream_input(record("m" * 1000, b"x") + END, folder_length=30))
    write("bundle_reader", "joined-path-too-long",
          stream_input(record("m.dll", b"x") + END, folder_length=4094))
    write("bundle_reader", "empty-folder", stream_input(record("m.dll", b"x") + END, empty_folder=True))
    write("bundle_reader", "page-sized-files",
          stream_input(record("m.dll", b"\x01" * 4096) + record("n", b"\x02" * 4097) + END))

    # Real bundles from the packing tool, read as they stand (byte 0 even).
    with tempfile.TemporaryDirectory() as work:
        app_dir = os.path.join(work, "app")
        os.makedirs(os.path.join(app_dir, "data", "deep"))
        with open(os.path.join(app_dir, "main.dll"), "wb") as f:
            f.write(b"MZ" + bytes(range(256)) * 4)
        with open(os.path.join(app_dir, "data", "deep", "big.bin"), "wb") as f:
            # Spans several of the reader's 128 KiB windows, yet packs small.
            f.write((b"window " * 64 + b"\n") * 700)
        open(os.path.join(app_dir, "data", "empty.txt"), "wb").close()
        for name, options in (("packed-checksum", []), ("packed-no-checksum", ["--no-checksum"])):
            out = os.path.join(work, name)
            subprocess.run([packer, "pack", app_dir, "main.dll", "-o", out, "--quiet", "--fast"] + options,
                           check=True)
            with open(out, "rb") as f:
                write("bundle_reader", name, b"\0" + f.read())
    write("bundle_reader", "signature-only", b"\0KAY")
    write("bundle_reader", "wrong-kind", b"\0KAZ\x28\xb5\x2f\xfd")


# ---- command_line ---------------------------------------------------------

def arguments(*items):
    return b"\xff".join(items)


def command_line_seeds():
    write("command_line", "program-only", b"Program Files\\tool")
    write("command_line", "plain", arguments(b"tool", b"a", b"b", b"-x=1"))
    write("command_line", "blanks-and-empty", arguments(b"my dir\\tool", b"two words", b"", b"last"))
    write("command_line", "quotes-and-backslashes",
          arguments(b"tool", b'say "hi"', b'a\\\\"b', b"C:\\my dir\\", b"\\\\server\\share", b"end\\\\"))
    write("command_line", "control-characters", arguments(b"tool", b"tab\there", b"line\nfeed", b"v\x0bt"))
    write("command_line", "wide-units", arguments(b"t\xfe\x00\x4e", b"\xfe\x34\xd8\xfe\x1e\xdd", b"\x85\x86"))
    write("command_line", "many-quotes", arguments(b"tool", b'"' * 600, b"\\" * 300 + b'"'))


# ---- path_template --------------------------------------------------------

def text(value):
    data = value.encode("latin-1")
    return bytes([len(data)]) + data


def template_input(template, capacity_byte=0xFF, flags=0, temp="C:\\Users\\u\\AppData\\Local\\Temp\\",
                   profile="C:\\Users\\u", local="C:\\Users\\u\\AppData\\Local", parent="", start="",
                   program="C:\\Tools\\App.EXE"):
    return (bytes([capacity_byte, flags]) + text(temp) + text(profile) + text(local) + text(parent)
            + text(start) + text(program) + template.encode("latin-1"))


def path_template_seeds():
    write("path_template", "unpack-folder", template_input("{TEMP}\\onefile_{PID}_{TIME}"))
    write("path_template", "child-unpack-folder",
          template_input("{TEMP}\\onefile_{PID}_{TIME}", flags=0x18, parent="4242", start="133000000000000001"))
    write("path_template", "bad-hand-over", template_input("{PID}", flags=0x08, parent="+12"))
    write("path_template", "every-variable",
          template_input("{temp}|{Program}|{PROGRAM_BASE}|{PROGRAM_DIR}|{pid}|{HOME}|{CACHE_DIR}|"
                         "{COMPANY}|{VERSION}|{TIME}|{TIME}"))
    write("path_template", "unknown-and-unclosed", template_input("a{DRIVE}b{}c{AB{PID}d{unclosed"))
    write("path_template", "stray-brace-and-backslashes", template_input("x}\\\\{HOME}\\\\{TEMP}"))
    write("path_template", "drive-root-home", template_input("{HOME}", profile="D:\\"))
    write("path_template", "no-folders", template_input("{HOME}{CACHE_DIR}{TEMP}", flags=0x07))
    write("path_template", "no-program", template_input("{PROGRAM_DIR}", flags=0x20))
    write("path_template", "small-capacity", template_input("{TEMP}\\onefile_{PID}_{TIME}", capacity_byte=20))
    write("path_template", "literal-fills", template_input("abcdefgh", capacity_byte=7))
    write("path_template", "long-name", template_input("{" + "N" * 1023 + "}{" + "N" * 1024 + "}"))
    write("path_template", "program-forms",
          template_input("{PROGRAM_BASE}/{PROGRAM_DIR}", program="App.exe.exe"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bundle_reader_seeds(sys.argv[1])
    command_line_seeds()
    path_template_seeds()


if __name__ == "__main__":
    main()
