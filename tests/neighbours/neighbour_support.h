// Shared by the neighbour tests: copies of this folder's bare launchers
// carrying a chosen bundle, and the files the build put beside the tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"

// Which bare launcher a copy is made from (see CMakeLists.txt).
enum class LauncherKind { Default, Classic, Fixed, InPlace, InPlaceClassic };

// Copies the bare launcher of `kind` to `exe` and attaches `bundle`.
bool make_neighbour_launcher(LauncherKind kind, const std::wstring& exe, const std::string& bundle);

// A file the build left below the test program's folder, e.g. L"apps\\its.dll".
std::string built_file(const std::wstring& relative_path);

// The library-search application: neighbour_app.dll and the bundled its.dll.
std::vector<BundleEntry> library_search_application();

// The hardening tests' application (its "pause" mode), alone in a bundle.
std::vector<BundleEntry> pausing_application();

// The line the launcher writes for `text` and the system's `error`:
// "<text> ([Error <code>] <description>)", every LF written as CR LF.
std::string system_error_line(const char* text, unsigned long error);

// True under Wine (the tests say what it cannot show).
bool running_on_wine();
