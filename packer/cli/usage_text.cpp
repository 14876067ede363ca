/*
 * Holds the tool's complete help text as a single constant and the two commands that only print:
 * one for the help, one for the version. Neither takes arguments, reads a file or changes any
 * state; each writes to standard output and returns the success status. The text is a hand-written
 * description of the other commands, covering their options, defaults, refusals, JSON fields and
 * exit statuses, and nothing here derives it from the code that carries them out. A change to a
 * command's behaviour therefore needs a matching change in the text.
 */
#include "packer/cli/usage_text.h"

#include <cstdio>

#include "packer/cli/commands.h"
#include "packer/cli/output.h"

namespace packer {

// A raw string literal: backslashes, quotes and line breaks stand for themselves, so
// {TEMP}\onefile_{PID}_{TIME} needs no escaping. The literal ends at the first closing parenthesis
// directly followed by a double quote, so that pair must not occur anywhere in the text. Usage:
// follows the opening parenthesis at once, which avoids an empty first line. Defaults are repeated
// by hand: "Proprietary" for --license, for example, is also the initial value in ManifestRequest,
// and cyclonedx is the starting format in run_sbom.
const char kUsageText[] = R"(Usage:
  onefile-pack build <app-folder> <main-library|main-program> -o <app.exe> [options]
  onefile-pack pack <app-folder> <main-library> -o <bundle> [options]
  onefile-pack list <app.exe|bundle> [--json]
  onefile-pack verify <app.exe|bundle> [<app-folder>] [--json]
  onefile-pack extract <app.exe|bundle> <folder>
  onefile-pack info <app.exe> [--json]
  onefile-pack doctor <app.exe> [--json]
  onefile-pack sbom <app.exe> [--format cyclonedx|spdx]
  onefile-pack manifests <app.exe> --url <download URL> [--winget] [--scoop] [-o <folder>]
  onefile-pack --help
  onefile-pack --version

build    Makes the launcher of an application: packs the folder as pack does
         and writes a copy of a ready launcher that carries the bundle, the
         icon, the version block, the manifest and the settings below. No
         compiler is needed. The launcher is written under a temporary name
         and renamed into place; on any error no output is left behind.
         The main entry is a library exporting run_code, which the
         launcher's child loads, or an ordinary 64-bit program (an .exe),
         which the launcher starts from the unpacked folder with the caller's
         command line; the tool reads which from the file's headers.
  -o, --output <app.exe>   the launcher to write (required)
  --console                the console launcher, for command-line programs
                           (default: the GUI launcher, which opens no console;
                           for a program, the flavour of its own subsystem)
  --windows                the GUI launcher, also for a console program
                           (--console and --windows warn when they contradict
                           a program's subsystem)
  --launcher <file>        the ready launcher to start from (default: the one
                           installed with this tool, found beside it or in
                           ../share/onefile/)
  --launcher-dir <folder>  the folder of the ready launchers of both flavours,
                           instead
  --icon <file>            a 256 x 256, 32-bit PNG, or an .ico holding one
                           (default: the ready launcher's icon)
  --company <text>         {COMPANY} and the version block (default "Qavrin")
  --version <a.b.c.d>      {VERSION} and the version block (default 1.0.0.0)
  --product <text>         the version block's product name, which also
                           names the warm-start store (default: the
                           output's file name without .exe)
  --manifest-name <name>   the manifest's assembly name (default: company and
                           product, letters, digits and dots only)
  --unpack-template <text> the unpack folder (default
                           {TEMP}\onefile_{PID}_{TIME}); it must hold {PID}
                           and {TIME} and must not name {PROGRAM},
                           {PROGRAM_BASE} or {PROGRAM_DIR}
  --warm-start[=verify]    keep the unpacked files in a per-user store and give
                           each later run hard links to them instead of
                           decoding again (each run still gets a folder of
                           its own); =verify also checks every file's
                           contents at each start (default: off)
  --dll-search restricted|classic
                           where the application's libraries are searched:
                           restricted (the default) takes only the unpack
                           folder and System32; classic adds the launcher's
                           folder, the current folder and PATH (refused for
                           a program, which sets its own search)
  --no-progress            never show progress: by default a start that
                           unpacks for more than about two seconds shows a
                           window with Cancel (a line on standard error for
                           the console flavour) after 0.8 s
  --in-place               with --warm-start: run the application straight
                           from the store in the launcher's own process (no
                           run folder, no second process; a program starts
                           from the store as the launcher's child); its
                           folder is then read-only and shared by all its runs
  --code-page utf-8        declare UTF-8 the active code page in the manifest,
                           so fopen and the other ANSI functions take UTF-8
                           names (default: the system's ANSI code page;
                           refused for a program, whose own manifest sets
                           its code page)
  --manifest <file>        a whole manifest of your own instead of the one
                           made from the settings: UTF-8 XML with an
                           assemblyIdentity element (not with --code-page or
                           --manifest-name)
  --depfile <file>         also write a Makefile-style dependency file naming
                           every file and folder of the packed tree, the ready
                           launcher, the icon, the manifest and the bundle
  --bundle <file>          instead of a folder: embed this bundle as it is
  --no-bundle              instead of a folder: no bundle at all
  --sign-command <template>
                           signs a copy of every unsigned PE file of the
                           folder before packing, and the launcher last
                           (see Signing below)
  and the options of pack (--level, --fast, --no-checksum, --quiet).
  Refused, with the file or setting named: a launcher that is not one of
  this tool's or that is already signed (sign the result instead), a
  setting longer than the launcher holds, a malformed version, an unusable
  template, an icon of another size or depth, a manifest that is not XML or
  has no assemblyIdentity, an output that is an input, and a main entry
  that is neither a 64-bit DLL exporting run_code nor a 64-bit console or
  windowed program (not a PE file, 32-bit, another processor). A warning (the build goes on) names each DLL that a PE file of
  the folder imports and that is neither in the folder (at its top or beside
  the importer) nor one of the system's DLLs.

pack     Writes the bundle of an application folder: every file in it, the
         main library first, the others sorted by name, so the same folder
         always gives the same bytes. <main-library> is the path of the
         application's main DLL inside the folder, with / or \ between its
         parts. Names are stored relative to the folder with \ between their
         parts. The bundle is written under a temporary name and renamed into
         place once complete; on any error no bundle is left behind.
  -o, --output <bundle>  the bundle file to write (required)
  --level <n>            compression level, 1 to 22 (default 19, for releases)
  --fast                 compression level 3, for development builds
  --no-checksum          leave out the content checksum; without it the
                         launcher cannot tell a damaged bundle from a good one
  --quiet                no progress line and no summary line
  --depfile <file>       also write a Makefile-style dependency file naming
                         every file and folder of the packed tree
  --sign-command <template>
                         signs a copy of every unsigned PE file of the folder
                         before packing (see Signing below)
  Refused, with the file named: a file whose name is longer than 1023 UTF-16
  code units or has characters or parts Windows cannot use in a file name
  (< > : " / \ | ? *, control characters, a trailing dot or space, device
  names such as CON or NUL, . and ..), two names that differ only in letter
  case, links to folders, broken links and files that are not regular files.
  A link to a file is packed as a copy of that file. Empty folders are left out.
  On a terminal a progress line (files and bytes done, rate) shows for packs
  that take more than a moment; the last line sums up the files, input bytes,
  bundle bytes and ratio.

list     Shows each entry of a bundle or of a launcher's bundle (size in
         bytes, then name), checking the whole bundle, checksums included,
         on the way.

verify   Reports on a launcher (or a bundle): whether the launcher carries a
         signature and whether it covers the whole file, whether the bundle
         decodes and its checksum holds, which PE files inside it carry a
         signature, and whether its bill of materials matches the bundle. Only structure and coverage are checked: whether the
         certificate is trusted is for the platform to judge (signtool verify
         /pa, osslsigncode verify). With a folder it also checks that the
         bundle holds exactly the folder's files, with the same names and
         bytes, and lists every difference; a bundled PE file that is the
         folder's unsigned file with a signature added (what --sign-command
         packs) matches, reported as "signed copy of <name>". Exit status 1
         for bytes after the certificate table, a certificate table inside the
         image, a damaged bundle, a bill of materials that does not match it,
         or a difference.

extract  Unpacks a bundle (or a launcher's) into a folder it makes (one that
         exists is refused), making every file and folder in it new without
         following a link. A bundle with a name the launcher would refuse (escaping the
         folder, a drive or device name) is refused before anything is
         written.

info     Shows what a launcher carries: its flavour, its settings, its
         version block and manifest name, and its bundle's size, entry count
         and checksum state.

doctor   Says whether a launcher is ready to release, one line per finding:
         every PE file (the launcher and each one inside) signed, by one
         signer, time-stamped, its signature made for its bytes, its PE
         checksum correct, no sections of an executable packer (UPX) and
         none both writable and executable; the launcher's version block
         complete (company, product, file version, OriginalFilename equal
         to the file's name), inner files without one named; the bill of
         materials matching the bundle; a packed program named (application
         control refuses an .exe unpacked to a temporary folder); the
         unsigned files inside counted; last, the SHA-256 of the file to
         submit to antivirus vendors. Exit status 0 when ready, 1 when not.
         It writes nothing.

sbom     Prints the bill of materials the launcher carries (CycloneDX 1.6
         JSON: the launcher, then every bundled file with its path, size,
         SHA-256 and, for PE files, version block and signer), after
         checking it against the bundle; --format spdx gives the same facts
         as SPDX 2.3 JSON. It writes nothing.

manifests
         Writes package-manager manifests from a program's version block
         and the SHA-256 of its download: a winget portable manifest set
         (<Id>.yaml, <Id>.installer.yaml, <Id>.locale.en-US.yaml) with
         --winget, a scoop manifest (<name>.json) with --scoop, both by
         default, into the current folder or -o <folder>. Files that exist
         are refused unless --force is given.
  --url <URL>              where the release is downloaded from (required);
                           a URL of a .zip makes a zip installer with the
                           program nested in it
  --download <file>        the file the URL serves, when it is not the program
                           itself (required for a zip)
  --nested <path>          the program's path inside the zip (default: its
                           file name)
  --id <Publisher.Name>    the winget identifier (default: the version
                           block's company and product, letters and digits)
  --license <text>         the licence the manifests name (default
                           "Proprietary")

Signing: the template is a command line of your own that signs one file,
naming it as {in} and, when the signer writes a new file, that file as {out};
the tool puts in the quoted paths and runs it with /bin/sh -c (on Windows with
the command processor). For example
  --sign-command 'osslsigncode sign -pkcs12 cert.pfx -readpass pass.txt -in {in} -out {out}'
  --sign-command "signtool sign /fd sha256 /f cert.pfx {in}"
It runs on staged copies in a private folder of the user's own temporary
folder (TMPDIR; refused when others may write there without the sticky
bit), never on the folder's files; a library that is
already signed is packed as it is. Keys and passwords never pass through
this tool. A command that fails, writes nothing or leaves the file unsigned
stops the build with its output and exit status, and no output is left.

--json (info, list, verify, doctor): one JSON object on standard output instead of
the text, strings in UTF-8 (error lines still go to standard error):
  info    file, flavour ("gui"/"console"), company, version_text,
          unpack_template, product, warm_start ("off"/"on"/"verify"),
          in_place (true/false), main_entry ("library"/"program"),
          dll_search ("restricted"/"classic"/"program"), progress (true/false),
          code_page ("ansi"/"utf-8"/"program"),
          bundle_identity (16 hex digits), version_block (null or
          {file_version, product_version, strings: {name: value}}),
          manifest_name (null without a manifest), icon (true/false),
          bundle (null or {bytes, entries, checksummed, main_library,
          main_entry: {name, kind}})
  list    file, entries ([{name, size, name_problem (null or why)}]),
          total_bytes, bundle_bytes, frames, checksummed, trailer
  verify  file, launcher (true/false), signature (null or {table_offset,
          table_size, records (type names, null when damaged),
          covers_whole_file, coverage_problem}), bundle (null, or {damaged,
          error} when damaged, or {damaged, entries, total_bytes,
          checksummed}), main_entry (null or {name, kind: "library"/
          "program"/null for a bundle file}), pe_files ([{name, signed,
          coverage_problem}]),
          folder (null or {path, matches, differences, signed_copies}),
          bill_of_materials (null, or {matches, problem}), ok
  doctor  file, ready (true/false), findings ([{level ("ok"/"note"/
          "warning"/"problem"), check, file, text}]), sha256

Exit status, by class:
  0  success
  1  the input is wrong or damaged: a refused setting, file or main library,
     a damaged bundle, a verify that finds a difference
  2  the command line is wrong: unknown command or option, a missing argument
  3  the environment: no ready launcher installed, a signing command that
     fails, an output that cannot be written
)";

// Prints one line, the tool's name, a space and the version, ended by a line break.
// ONEFILE_TOOL_VERSION is a macro and has to expand to a C string, because it is passed for a %s;
// a bare number there would be undefined behaviour. The name comes from kToolName, the same
// constant that opens the messages of the manifests command, so both change together.
int run_version() {
    std::printf("%s %s\n", kToolName, ONEFILE_TOOL_VERSION);
    return kExitSuccess;
}

// Uses fputs rather than printf, so a percent sign added to the help text is printed as it is and
// not taken for a format. fputs adds no line break of its own; the one before the end of the
// literal finishes the last line and should stay there. The help goes to standard output with a
// success status, since here it is the result that was asked for and not an error message.
int run_help() {
    std::fputs(kUsageText, stdout);
    return kExitSuccess;
}

}  // namespace packer
