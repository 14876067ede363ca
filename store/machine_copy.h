// The machine copy: the bundle unpacked once by an administrator into a
// folder beside the launcher that only administrators can change, and run
// from there by every user of the machine, in place: a library in the
// launcher's own process, a program as its child, with no run folder and
// nothing written under the profile. Whatever rule lets an administrator's
// launcher run (a path rule on its Program Files folder, a publisher rule on
// its signer) covers that folder too, where it would not cover %TEMP%.
//
// Layout beside <launcher dir>\<name>.exe:
//   <launcher dir>\<name>.onefile\<bundle identity>\manifest.bin
//                                                  \files\<the bundle's files>
// The manifest names the bundle identity (common/machine_manifest.h).
//
// Provisioning is asked for through the environment, never the command line
// (which belongs to the application): ONEFILE_PROVISION=machine writes the
// copy, ONEFILE_PROVISION=remove removes it; both only in an elevated run
// and only beside a launcher whose folder only administrators can change.
#pragma once

#include <stddef.h>
#include <wchar.h>

constexpr char kProvisionVariable[] = "ONEFILE_PROVISION";

enum class ProvisionRequest { None, Machine, Remove, Unknown };

// What ONEFILE_PROVISION asks for ("machine" or "remove", in any case).
ProvisionRequest provision_request();

// Parent, with the decoder just started, for a request other than None:
// writes the copy (under a temporary name, every file checked against its
// hash, then renamed into place in place of any earlier copy) or removes
// it, says so in one line on standard output and exits with 0. Refused (an
// unknown request, a run that is not elevated, a launcher's folder others
// can change) or failed: one line, exit code 2, and nothing of this run
// left beside the launcher.
[[noreturn]] void carry_out_provisioning(ProvisionRequest request, const wchar_t* launcher_path);

// Parent, with the decoder just started: true when the copy beside
// `launcher_path` is there for this bundle and whole, and it and every
// folder on its path up to the launcher's own are folders (no links) that
// only administrators can change, found at their own final paths. Then
// main_library_path names its main entry, `files_folder` (`capacity`
// characters) its folder of files, those folders are held for the rest of
// the process, and decoding is over. False, with no message and the decoder
// untouched, otherwise: the run goes on as without the copy. A copy that is
// not used is never removed here.
bool open_machine_copy(const wchar_t* launcher_path, wchar_t* files_folder, size_t capacity);

