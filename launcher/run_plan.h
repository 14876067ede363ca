// The shape of one run, decided once at its start from the build settings
// and the parent check, and carried as a value from then on: nothing later
// asks a flag or a null pointer which run this is.
#pragma once

#include <wchar.h>

#include "common/settings_block.h"

// Child: a library's second process, which becomes the application.
// Parent: unpacks (or links from the warm-start store) into a run folder of
// its own and starts the child, or the packed program, as its child.
// InPlace: a warm-start launcher that runs its application from the store
// itself, with no run folder: a library in this very process, a program as
// this process's child. When the store cannot be used the run becomes a
// Parent (main/launcher_main.cpp says where).
enum class RunShape { Child, Parent, InPlace };

struct RunPlan {
    RunShape shape;
    // What the first entry is: a library that run_code enters, or a program
    // started as it is.
    MainEntryKind main_entry;
    // Off, On or Verify; in place only with one of the last two.
    WarmStartMode warm_start;
};

// Decides the run's plan. A library's launcher asks the parent check
// (decide_run_mode, which removes an invalid marker); a launcher of a
// program has no child run of its own, so any marker it finds was handed on
// by a launch's program that started this launcher again, and is removed:
// such a run is a new launch from anywhere.
RunPlan make_run_plan();

// Where the application's main entry lies: the first entry's file, and the
// folder of the bundle's files that its libraries come from (the run folder,
// or the warm-start store's folder of files in place).
struct ApplicationEntry {
    const wchar_t* main_path;
    const wchar_t* files_folder;
};
