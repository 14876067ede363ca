#!/usr/bin/env python3
"""Writes the benchmark's application trees, deterministically.

    gen_tree.py --dll <bench_app.dll> --large <folder> --tiny <folder> [--seed N]

The large tree is shaped like a packaged desktop application: its main library
first (the benchmark library, padded with a code section to 7,446,016 bytes),
a few large libraries with the structure of machine code, smaller libraries,
data tables, text files and a few incompressible media files: 76 files,
72,346,289 bytes, names of 8 to 49 characters, up to three folder levels. The
tiny tree is the benchmark library alone.

Nothing is downloaded. The same seed and the same library give the same bytes:
every file draws from its own generator seeded with the seed and its name.
"""
import argparse
import hashlib
import itertools
import os
import random
import shutil
import struct
import sys

MAIN_LIBRARY = "AppCore.dll"
MAIN_LIBRARY_SIZE = 7_446_016
TREE_CONTENT_SIZE = 72_346_289
TINY_TREE_LIMIT = 100 * 1024
DEFAULT_SEED = 20240527

# (name, kind, size). The main library comes first; the last data file takes
# up whatever makes the tree's contents add up to TREE_CONTENT_SIZE.
TREE = [
    (MAIN_LIBRARY, "main", MAIN_LIBRARY_SIZE),
    ("engine_runtime.dll", "library", 9_028_240),
    ("gui_bindings.dll", "library", 5_210_112),
    ("render_backend.dll", "library", 4_104_192),
    ("media_codecs.dll", "library", 4_202_496),
    ("script_core.dll", "library", 3_301_376),
    ("scripting_host.dll", "library", 3_735_552),
    ("msvcp_compat.dll", "library", 571_392),
    ("vcruntime_compat.dll", "library", 98_816),
    ("ucrt_shim.dll", "library", 1_024_000),
    ("updater.exe", "library", 1_187_840),
    ("lib\\crypto_provider.dll", "library", 2_883_584),
    ("lib\\ssl_transport.dll", "library", 698_368),
    ("lib\\sqlite_store.dll", "library", 1_372_160),
    ("lib\\network_stack.dll", "library", 1_867_776),
    ("lib\\zlib1.dll", "library", 98_304),
    ("lib\\icu_data.dat", "table", 3_121_152),
    ("lib\\x64\\vector_math.dll", "library", 540_672),
    ("lib\\x64\\thread_pool.dll", "library", 176_128),
    ("lib\\x64\\native\\simd_kernels.dll", "library", 1_212_416),
    ("lib\\x64\\native\\gpu_shim.dll", "library", 311_296),
    ("plugins\\imageformats\\jpeg_turbo_reader_x64.dll", "library", 612_352),
    ("plugins\\imageformats\\png_reader.dll", "library", 401_408),
    ("plugins\\imageformats\\svg_reader.dll", "library", 344_064),
    ("plugins\\platforms\\qwindows_integration_plugin.dll", "library", 1_536_000),
    ("plugins\\styles\\native_style.dll", "library", 287_744),
    ("plugins\\audio\\wasapi_output.dll", "library", 229_376),
    ("data\\world_index.dat", "table", 2_097_152),
    ("data\\lookup_tables.bin", "table", 1_835_008),
    ("data\\levels\\level_01.pak", "table", 1_048_576),
    ("data\\levels\\level_02.pak", "table", 917_504),
    ("data\\levels\\level_03.pak", "table", 1_179_648),
    ("data\\shaders\\compiled_shaders.cache", "table", 655_360),
    ("data\\shaders\\pipeline_layouts.json", "text", 88_211),
    ("data\\fonts\\ui_regular.ttf", "table", 412_928),
    ("data\\fonts\\ui_bold.ttf", "table", 398_336),
    ("data\\fonts\\monospace.ttf", "table", 301_056),
    ("data\\stdlib.bundle", "table", 0),
    ("resources\\images\\splash_screen.jpg", "media", 287_455),
    ("resources\\images\\background_tile.png", "media", 96_321),
    ("resources\\icons\\app_icon_256.png", "media", 41_772),
    ("resources\\icons\\toolbar_sprites.png", "media", 58_903),
    ("resources\\sounds\\startup_chime.ogg", "media", 142_889),
    ("resources\\sounds\\notification.ogg", "media", 37_604),
    ("resources\\video\\intro_clip.webm", "media", 0),
    ("resources\\locale\\de_DE\\messages.po", "text", 211_387),
    ("resources\\locale\\en_US\\messages.po", "text", 198_450),
    ("resources\\locale\\fr_FR\\messages.po", "text", 219_904),
    ("resources\\locale\\ja_JP\\messages.po", "text", 236_612),
    ("resources\\config\\settings.json", "text", 6_843),
    ("resources\\config\\keymap.ini", "text", 3_127),
    ("resources\\config\\logging.xml", "text", 1_984),
    ("resources\\help\\index.html", "text", 47_318),
    ("resources\\help\\shortcuts.html", "text", 12_774),
    ("resources\\help\\style.css", "text", 9_452),
    ("docs\\LICENSE.txt", "text", 35_149),
    ("docs\\THIRD_PARTY_NOTICES.txt", "text", 318_227),
    ("docs\\CHANGELOG.md", "text", 54_038),
    ("app.manifest", "text", 1_201),
    ("version.txt", "text", 172),
    ("build_info.json", "text", 811),
    ("crash_reporter.exe", "library", 745_472),
    ("telemetry.dll", "library", 159_744),
    ("D3DCompiler_47.dll", "library", 1_597_440),
    ("opengl_fallback.dll", "library", 897_024),
    ("schema\\db_schema_v12.sql", "text", 27_415),
    ("schema\\migrations.sql", "text", 64_870),
    ("scripts\\startup_hooks.py", "text", 18_346),
    ("scripts\\plugins\\loader.py", "text", 9_871),
    ("scripts\\plugins\\registry.py", "text", 14_220),
    ("certs\\ca_bundle.pem", "text", 221_106),
    ("qt6.conf", "text", 244),
    ("themes\\dark\\palette.json", "text", 4_466),
    ("themes\\light\\palette.json", "text", 4_431),
    ("themes\\dark\\widgets.qss", "text", 23_918),
    ("themes\\light\\widgets.qss", "text", 23_702),
]
# The incompressible video file and the large data file absorb the remainder.
VIDEO_SIZE = 412_318

# --- generators -----------------------------------------------------------------------------


def file_rng(seed, name):
    """One generator per file, so that a file's bytes depend on its name only."""
    return random.Random(f"{seed}:{name}")


def zipf_cumulative(count, exponent):
    total = 0.0
    cumulative = []
    for rank in range(1, count + 1):
        total += 1.0 / rank ** exponent
        cumulative.append(total)
    return cumulative


class CodeModel:
    """Machine-code-like bytes. A skewed vocabulary of instruction encodings
    is grouped into a pool of short instruction sequences (the idioms a
    compiler repeats: frame set-up, field loads, compare and branch); the
    sequences are drawn with a skewed distribution, and many are followed by
    a call or address displacement that is close to unique, as relative
    offsets in real code are."""

    REGISTER_PAIRS = [(a, b) for a in range(8) for b in range(8)]
    SEQUENCE_COUNT = 50_000
    SEQUENCE_SKEW = 0.9
    INSTRUCTION_SKEW = 1.05
    SHARE_WITHOUT_DISPLACEMENT = 0.4

    def __init__(self, seed):
        rng = random.Random(f"{seed}:code-vocabulary")
        vocabulary = set()
        prefixes = [b"\x48", b"\x4c", b"\x49", b"\x4d", b""]
        while len(vocabulary) < 6000:
            form = rng.randrange(12)
            rex = rng.choice(prefixes)
            a, b = rng.choice(self.REGISTER_PAIRS)
            if form == 0:  # register to register moves and arithmetic
                vocabulary.add(rex + bytes([rng.choice([0x89, 0x8B, 0x01, 0x29, 0x31, 0x39, 0x85]), 0xC0 | a << 3 | b]))
            elif form == 1:  # stack slot loads and stores
                vocabulary.add(rex + bytes([rng.choice([0x89, 0x8B]), 0x44 | a << 3, 0x24, 8 * rng.randrange(1, 24)]))
            elif form == 2:  # field access through a base register
                vocabulary.add(rex + bytes([rng.choice([0x89, 0x8B, 0x8D]), 0x40 | a << 3 | b, 8 * rng.randrange(0, 32)]))
            elif form == 3:  # pushes and pops of saved registers
                vocabulary.add(rng.choice([b"", b"\x41"]) + bytes([rng.choice([0x50, 0x58]) + a]))
            elif form == 4:  # frame set-up and tear-down
                vocabulary.add(b"\x48\x83" + bytes([rng.choice([0xEC, 0xC4]), 8 * rng.randrange(2, 20)]))
            elif form == 5:  # short conditional branches
                vocabulary.add(bytes([0x70 + rng.randrange(16), rng.randrange(2, 90)]))
            elif form == 6:  # tests and compares with small constants
                vocabulary.add(rex + bytes([0x83, 0xF8 | b, rng.choice([0, 1, 2, 4, 8, 16, 0xFF])]))
            elif form == 7:  # SSE moves
                vocabulary.add(bytes([0x0F, rng.choice([0x28, 0x29, 0x10, 0x11]), 0x40 | a << 3 | b, 16 * rng.randrange(0, 8)]))
            elif form == 8:  # returns, padding and alignment
                vocabulary.add(rng.choice([b"\xc3", b"\xcc\xcc\xcc", b"\x90", b"\x66\x90", b"\x0f\x1f\x44\x00\x00", b"\xc3\xcc"]))
            elif form == 9:  # zeroing idioms
                vocabulary.add(bytes([0x31 + rng.choice([0, 2]), 0xC0 | a << 3 | a]))
            elif form == 10:  # loads of small immediates
                vocabulary.add(bytes([0xB8 + a, rng.randrange(0, 64), 0, 0, 0]))
            else:  # indexed addressing
                vocabulary.add(rex + bytes([0x8B, 0x04 | a << 3, b << 3 | rng.randrange(8)]))
        instructions = sorted(vocabulary)
        rng.shuffle(instructions)
        instruction_weights = zipf_cumulative(len(instructions), self.INSTRUCTION_SKEW)
        self.sequences = [b"".join(rng.choices(instructions, cum_weights=instruction_weights, k=rng.randrange(2, 12)))
                          for _ in range(self.SEQUENCE_COUNT)]
        self.sequence_weights = zipf_cumulative(self.SEQUENCE_COUNT, self.SEQUENCE_SKEW)
        # Displacements: calls and RIP-relative operands with four bytes drawn
        # from a large pool, or nothing.
        pool = rng.randbytes(4 * 400_000)
        displacements = [b"\xe8" + pool[i:i + 4] for i in range(0, len(pool) // 2, 4)]
        displacements += [b"\x48\x8d\x0d" + pool[i:i + 4] for i in range(len(pool) // 2, len(pool), 4)]
        self.operands = [b""] + displacements
        step = (1.0 - self.SHARE_WITHOUT_DISPLACEMENT) / len(displacements)
        self.operand_weights = [self.SHARE_WITHOUT_DISPLACEMENT + step * i for i in range(len(self.operands))]

    def generate(self, rng, size):
        out = bytearray()
        while len(out) < size:
            # About 20 bytes per sequence and displacement on average.
            count = (size - len(out)) // 16 + 64
            sequences = rng.choices(self.sequences, cum_weights=self.sequence_weights, k=count)
            operands = rng.choices(self.operands, cum_weights=self.operand_weights, k=count)
            out += b"".join(itertools.chain.from_iterable(zip(sequences, operands)))
        return bytes(out[:size])


class TextModel:
    """Words of a made-up language with a Zipf distribution, set as lines."""

    def __init__(self, seed):
        rng = random.Random(f"{seed}:text-vocabulary")
        syllables = [c + v for c in "bcdfghjklmnprstvwz" for v in "aeiou"] + ["th", "st", "qu", "ng", "er", "on"]
        words = set()
        while len(words) < 9000:
            words.add("".join(rng.choice(syllables) for _ in range(rng.choice([1, 2, 2, 3, 3, 4]))))
        self.words = sorted(words)
        rng.shuffle(self.words)
        self.weights = zipf_cumulative(len(self.words), 1.1)

    def words_of(self, rng, count):
        return rng.choices(self.words, cum_weights=self.weights, k=count)

    def generate(self, rng, size, extension):
        lines = []
        used = 0
        counter = 0
        while used < size:
            counter += 1
            words = self.words_of(rng, rng.randrange(3, 14))
            if extension == ".po":
                line = f'#: src/{words[0]}.cpp:{rng.randrange(1, 4000)}\nmsgid "{" ".join(words)}"\nmsgstr "{" ".join(reversed(words))}"\n'
            elif extension in (".json",):
                line = f'  "{words[0]}_{counter}": {{"value": "{" ".join(words[1:])}", "weight": {rng.randrange(0, 1000)}}},'
            elif extension in (".xml", ".html", ".manifest"):
                line = f'<{words[0]} id="{counter}" class="{words[1]}">{" ".join(words[2:])}</{words[0]}>'
            elif extension in (".css", ".qss"):
                line = f".{words[0]}-{words[1]} {{ margin: {rng.randrange(0, 24)}px; color: #{rng.randrange(1 << 24):06x}; }}"
            elif extension in (".py",):
                line = f"    {words[0]}_{words[1]} = {words[2]}({', '.join(words[3:])})"
            elif extension in (".sql",):
                line = f"CREATE INDEX idx_{words[0]}_{counter} ON {words[1]} ({', '.join(words[2:])});"
            elif extension in (".pem",):
                line = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") for _ in range(64))
            else:
                line = " ".join(words).capitalize() + "."
            lines.append(line)
            used += len(line) + 2
        data = "\r\n".join(lines).encode("utf-8")
        return data[:size]


def table_bytes(rng, size):
    """Structured binary records: counters, slowly drifting values, small
    enumerations and a hash field; a little noise keeps them honest."""
    out = bytearray()
    record_id = rng.randrange(1 << 20)
    value = rng.random() * 1000.0
    while len(out) < size:
        block = []
        for _ in range(4096):
            record_id += 1
            value += rng.uniform(-1.0, 1.0)
            block.append(struct.pack("<IfHH", record_id, value, rng.randrange(12), rng.choice((0, 0, 0, 1, 7, 255))))
            if rng.random() < 0.2:
                block.append(rng.randbytes(8))
            else:
                block.append(bytes(8))
        out += b"".join(block)
    return bytes(out[:size])


def media_bytes(rng, size, extension):
    """Compressed media: a short recognisable header, then noise."""
    headers = {
        ".png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
        ".jpg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01",
        ".ogg": b"OggS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00",
        ".webm": b"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81",
    }
    header = headers.get(extension, b"")
    return (header + rng.randbytes(size))[:size]


def library_bytes(rng, size, code):
    """A library-shaped file: headers, a code section, read-only data with
    names and tables, relocations, each section padded to 512 bytes."""
    header = bytearray(1024)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = struct.pack("<I", 0x80)
    header[0x80:0x84] = b"PE\x00\x00"
    header[0x84:0x98] = rng.randbytes(20)
    body = size - len(header)
    code_size = body * 68 // 100
    names_size = body * 14 // 100
    table_size = body * 12 // 100
    relocation_size = body - code_size - names_size - table_size
    names = []
    used = 0
    while used < names_size:
        name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randrange(6, 28)))
        name = rng.choice(["Qt", "std::", "Py", "ssl_", "sqlite3_", "", "", ""]) + name
        names.append(name.encode() + b"\x00")
        used += len(names[-1])
    relocations = bytearray()
    page = 0
    while len(relocations) < relocation_size:
        relocations += struct.pack("<II", page, 8 + 2 * 64)
        offsets = sorted(rng.sample(range(4096), 64))
        relocations += b"".join(struct.pack("<H", 0xA000 | o) for o in offsets)
        page += 4096
    data = bytes(header) + code.generate(rng, code_size) + b"".join(names)[:names_size]
    data += table_bytes(rng, table_size) + bytes(relocations[:relocation_size])
    return data[:size].ljust(size, b"\x00")


# --- the main library -----------------------------------------------------------------------

SECTION_HEADER_SIZE = 40
CODE_SECTION_FLAGS = 0x60000020  # code, executable, readable


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pad_library(image, target_size, content_for):
    """Appends a code section to a PE image so that the file has exactly
    `target_size` bytes; `content_for(n)` gives the section's n bytes. The
    library stays loadable: the section is mapped but nothing refers to it."""
    image = bytearray(image)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\x00\x00":
        raise SystemExit("gen_tree: the library is not a PE image")
    coff = pe + 4
    section_count, = struct.unpack_from("<H", image, coff + 2)
    optional_size, = struct.unpack_from("<H", image, coff + 16)
    optional = coff + 20
    section_alignment, file_alignment = struct.unpack_from("<II", image, optional + 32)
    headers_size, = struct.unpack_from("<I", image, optional + 60)
    table = optional + optional_size
    new_header = table + SECTION_HEADER_SIZE * section_count
    if new_header + SECTION_HEADER_SIZE > headers_size or any(image[new_header:new_header + SECTION_HEADER_SIZE]):
        raise SystemExit("gen_tree: no room for another section header in the library")
    raw_end = virtual_end = 0
    for index in range(section_count):
        _, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image, table + SECTION_HEADER_SIZE * index)
        raw_end = max(raw_end, raw_pointer + raw_size)
        virtual_end = max(virtual_end, virtual_address + align_up(virtual_size, section_alignment))
    if raw_end != len(image):
        raise SystemExit("gen_tree: the library has data after its last section (build it stripped)")
    raw_pointer = align_up(len(image), file_alignment)
    content_size = target_size - raw_pointer
    if content_size <= 0 or content_size % file_alignment:
        raise SystemExit(f"gen_tree: cannot pad the library to {target_size} bytes")
    struct.pack_into("<8sIIIIIIHHI", image, new_header, b".appcode", content_size, virtual_end, content_size,
                     raw_pointer, 0, 0, 0, 0, CODE_SECTION_FLAGS)
    struct.pack_into("<H", image, coff + 2, section_count + 1)
    size_of_code, = struct.unpack_from("<I", image, optional + 4)
    struct.pack_into("<I", image, optional + 4, size_of_code + content_size)
    struct.pack_into("<I", image, optional + 56, align_up(virtual_end + content_size, section_alignment))
    struct.pack_into("<I", image, optional + 64, 0)  # checksum: not checked for libraries
    image += bytes(raw_pointer - len(image))
    image += content_for(content_size)
    return bytes(image)


# --- the trees ------------------------------------------------------------------------------


def plan_sizes():
    fixed = sum(size for name, _, size in TREE if size) + VIDEO_SIZE
    remainder = TREE_CONTENT_SIZE - fixed
    if remainder <= 0:
        raise SystemExit("gen_tree: the fixed sizes exceed the tree size")
    plan = []
    for name, kind, size in TREE:
        if size == 0:
            size = VIDEO_SIZE if kind == "media" else remainder
        plan.append((name, kind, size))
    return plan


def write_file(root, name, data):
    path = os.path.join(root, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def generate(seed, library, large_root, tiny_root):
    code = CodeModel(seed)
    text = TextModel(seed)
    for root in (large_root, tiny_root):
        if os.path.isdir(root):
            shutil.rmtree(root)
        os.makedirs(root)
    digest = hashlib.sha256()
    for name, kind, size in plan_sizes():
        rng = file_rng(seed, name)
        extension = os.path.splitext(name)[1].lower()
        if kind == "main":
            data = pad_library(library, size, lambda n: code.generate(rng, n))
        elif kind == "library":
            data = library_bytes(rng, size, code)
        elif kind == "table":
            data = table_bytes(rng, size)
        elif kind == "text":
            data = text.generate(rng, size, extension).ljust(size, b"\n")
        else:
            data = media_bytes(rng, size, extension)
        assert len(data) == size, name
        write_file(large_root, name, data)
        digest.update(name.encode("utf-16-le") + struct.pack("<Q", size) + data)
    if len(library) >= TINY_TREE_LIMIT:
        raise SystemExit(f"gen_tree: the library has {len(library)} bytes; the tiny tree must stay under {TINY_TREE_LIMIT}")
    write_file(tiny_root, MAIN_LIBRARY, library)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dll", required=True, help="the benchmark's main library, as built")
    parser.add_argument("--large", required=True, help="folder for the large tree (replaced)")
    parser.add_argument("--tiny", required=True, help="folder for the tiny tree (replaced)")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    args = parser.parse_args()
    with open(args.dll, "rb") as source:
        library = source.read()
    fingerprint = generate(args.seed, library, args.large, args.tiny)
    files = len(TREE)
    print(f"gen_tree: {files} files, {TREE_CONTENT_SIZE} bytes in {args.large}; "
          f"{len(library)} bytes in {args.tiny}; seed {args.seed}; sha256 {fingerprint[:16]}")


if __name__ == "__main__":
    sys.exit(main())
