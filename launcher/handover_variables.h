// The environment variables a parent run hands to its child (and the child
// to the application). Narrow ASCII names: env_get and env_set widen them.
#pragma once

// The parent's process id in decimal; its presence, naming a live process of
// this same executable, is what makes a run the child.
constexpr char kParentVariable[] = "QAVRIN_ONEFILE_PARENT";
// The parent's start time for {TIME}, so the child names the same folder.
constexpr char kStartVariable[] = "QAVRIN_ONEFILE_START";
// The folder this executable lies in, with short folder names.
constexpr char kDirectoryVariable[] = "QAVRIN_ONEFILE_DIRECTORY";
// Argument 0 as the caller gave it (the child's own is the module path).
constexpr char kOriginalArgv0Variable[] = "QAVRIN_ORIGINAL_ARGV0";
