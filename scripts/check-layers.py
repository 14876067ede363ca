#!/usr/bin/env python3
"""Checks that every include of the product code points down the layers.

LAYERS (at the root) lists the product's folders top to bottom, in sections:
each section but the last is a stack of its own (the launcher, the packing
tool), the last one ("[floor]") is what every stack may use. A file may
include its own folder, the folders below it in its own stack, and the floor.
The floor includes only itself and never the platform's headers, so that both
programs, the native tests and the fuzz targets compile it anywhere.

Only quoted includes that name a folder ("folder/file.h") are read; system
headers in angle brackets are the compiler's business, apart from windows.h
in the floor. Exit status 0 when every include is allowed, 1 with one line
per offence (file:line: what points where), 2 when LAYERS is unreadable.

    scripts/check-layers.py [--root DIR]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
PLATFORM_INCLUDE = re.compile(r'^\s*#\s*include\s+<(windows\.h|shellapi\.h|shlobj\.h|winternl\.h)>', re.I)
SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inl')


def read_layers(path):
    """[(section, [folder, ...]), ...] in the file's order, top first."""
    sections = []
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            if line.startswith('['):
                if not line.endswith(']'):
                    raise ValueError(f'{path}:{number}: a section is written [name]')
                sections.append((line[1:-1], []))
            elif not sections:
                raise ValueError(f'{path}:{number}: a folder before the first section')
            elif ' ' in line:
                raise ValueError(f'{path}:{number}: one folder per line')
            else:
                sections[-1][1].append(line)
    if len(sections) < 2:
        raise ValueError(f'{path}: at least one stack and the floor')
    return sections


class Layering:
    def __init__(self, sections):
        self.floor = sections[-1][1]
        self.place = {}  # folder -> (section index, depth from the top)
        for index, (_, folders) in enumerate(sections):
            for depth, folder in enumerate(folders):
                if folder in self.place:
                    raise ValueError(f'LAYERS names {folder} twice')
                self.place[folder] = (index, depth)
        self.floor_index = len(sections) - 1

    def folder_of(self, relative_path):
        """The deepest listed folder that holds the file, or None."""
        parts = relative_path.split('/')[:-1]
        for length in range(len(parts), 0, -1):
            candidate = '/'.join(parts[:length])
            if candidate in self.place:
                return candidate
        return None

    def allows(self, source_folder, target_folder):
        if source_folder == target_folder:
            return True
        source_section, source_depth = self.place[source_folder]
        target_section, target_depth = self.place[target_folder]
        if target_section == self.floor_index:
            return source_section != self.floor_index or target_depth > source_depth
        return target_section == source_section and target_depth > source_depth


def product_files(root, layering):
    for folder in sorted(layering.place):
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            continue
        for directory, subdirectories, names in os.walk(top):
            subdirectories.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(directory, name)
                    relative = os.path.relpath(path, root).replace(os.sep, '/')
                    if layering.folder_of(relative) == folder:
                        yield relative


def offences(root, layering):
    for relative in product_files(root, layering):
        source_folder = layering.folder_of(relative)
        in_floor = layering.place[source_folder][0] == layering.floor_index
        with open(os.path.join(root, relative), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                if in_floor and PLATFORM_INCLUDE.match(line):
                    yield (f'{relative}:{number}: {source_folder}/ is platform-free and includes '
                           f'{PLATFORM_INCLUDE.match(line).group(1)}')
                    continue
                match = INCLUDE.match(line)
                if not match or '/' not in match.group(1):
                    continue
                target = match.group(1)
                target_folder = layering.folder_of(target)
                if target_folder is None:
                    continue  # not product code (a test's or the build's own header)
                if not layering.allows(source_folder, target_folder):
                    yield (f'{relative}:{number}: {source_folder}/ includes {target} '
                           f'from {target_folder}/, which is {describe(layering, source_folder, target_folder)}')


def describe(layering, source_folder, target_folder):
    source_section, source_depth = layering.place[source_folder]
    target_section, target_depth = layering.place[target_folder]
    if source_section != target_section:
        return 'in another stack'
    return 'above it' if target_depth < source_depth else 'beside it'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    arguments = parser.parse_args()
    root = os.path.abspath(arguments.root)
    try:
        layering = Layering(read_layers(os.path.join(root, 'LAYERS')))
    except (OSError, ValueError) as error:
        print(f'check-layers: {error}', file=sys.stderr)
        return 2
    found = list(offences(root, layering))
    for line in found:
        print(line)
    checked = sum(1 for _ in product_files(root, layering))
    if found:
        print(f'check-layers: {len(found)} include(s) against LAYERS in {checked} files')
        return 1
    print(f'check-layers: {checked} files, every include points down')
    return 0


if __name__ == '__main__':
    sys.exit(main())
