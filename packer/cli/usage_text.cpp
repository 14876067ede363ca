#include "packer/cli/usage_text.h"

#include <cstdio>

#include "packer/cli/commands.h"
#include "packer/cli/output.h"

namespace packer {

const char kUsageText[] = R"(Usage:
  onefile-pack build <app-folder> <main-library> -o <app.exe> [options]
  onefile-pack pack <app-folder> <main-library> -o <bundle> [options]
  onefile-pack list <app.exe|bundle>
  onefile-pack verify <app.exe|bundle> [<app-folder>]
  onefile-pack extract <app.exe|bundle> <folder>
  onefile-pack info <app.exe>
  onefile-pack --help

build    Makes the launcher of an application: packs the folder as pack does
         and writes a copy of a ready launcher that carries the bundle, the
         icon, the version block, the manifest and the settings below. No
         compiler is needed. The launcher is written under a temporary name
         and renamed into place; on any error no output is left behind.
  -o, --output <app.exe>   the launcher to write (required)
  --console                the console launcher, for command-line programs
                           (default: the GUI launcher, which opens no window)
  --launcher <file>        the ready launcher to start from (default: the one
                           installed with this tool, found beside it or in
                           ../share/onefile/)
  --icon <file>            a 256 x 256, 32-bit PNG, or an .ico holding one
                           (default: the ready launcher's icon)
  --company <text>         {COMPANY} and the version block (default "Qavrin")
  --version <a.b.c.d>      {VERSION} and the version block (default 1.0.0.0)
  --product <text>         the version block's product name (default
                           "Onefile Application")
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
  --in-place               with --warm-start: run the application straight
                           from the store in the launcher's own process (no
                           run folder, no second process); its folder is then
                           read-only and shared by all its runs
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
  template, an icon of another size or depth, an output that is an input.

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
         decodes and its checksum holds, and which PE files inside it carry a
         signature. Only structure and coverage are checked: whether the
         certificate is trusted is for the platform to judge (signtool verify
         /pa, osslsigncode verify). With a folder it also checks that the
         bundle holds exactly the folder's files, with the same names and
         bytes, and lists every difference. Exit status 1 for bytes after the
         certificate table, a certificate table inside the image, a damaged
         bundle or a difference.

extract  Unpacks a bundle (or a launcher's) into a folder that is missing or
         empty. A bundle with a name the launcher would refuse (escaping the
         folder, a drive or device name) is refused before anything is
         written.

info     Shows what a launcher carries: its flavour, its settings, its
         version block and manifest name, and its bundle's size, entry count
         and checksum state.

Signing: the template is a command line of your own that signs one file,
naming it as {in} and, when the signer writes a new file, that file as {out};
the tool puts in the quoted paths and runs it with /bin/sh -c (on Windows with
the command processor). For example
  --sign-command 'osslsigncode sign -pkcs12 cert.pfx -readpass pass.txt -in {in} -out {out}'
  --sign-command "signtool sign /fd sha256 /f cert.pfx {in}"
It runs on staged copies, never on the folder's files; a library that is
already signed is packed as it is. Keys and passwords never pass through
this tool. A command that fails, writes nothing or leaves the file unsigned
stops the build with its output and exit status, and no output is left.

Exit status: 0 on success, 1 when the command fails or verify finds a
difference, 2 when the command line is wrong.
)";

int run_help() {
    std::fputs(kUsageText, stdout);
    return kExitSuccess;
}

}  // namespace packer
