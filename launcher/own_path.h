// This executable's own path, in the forms the run needs. Every form comes
// from the one module-path query of this executable and is filled on first
// use into its buffer of the state record, then kept for the run:
//
//   Module       own_path (4096): the path as the system gives it. The
//                child's application name and argument 0 of its command line.
//   Canonical    own_path_canonical (4097): the final path through links,
//                then short folder names. The parent check compares it with
//                the path of the process QAVRIN_ONEFILE_PARENT names, so two
//                spellings of one file count as the same file.
//   LauncherDir  launcher_dir (4097): the folder of launcher_path, which is
//                the module path with its folders in short form (4097).
//                Published to the child as QAVRIN_ONEFILE_DIRECTORY.
//
// A form that cannot be had (no path, or one its buffer would cut short)
// ends the process: a launcher cannot run sanely without knowing itself.
#pragma once

#include <wchar.h>

enum class OwnPathForm { Module, Canonical, LauncherDir };

const wchar_t* own_path(OwnPathForm form);
