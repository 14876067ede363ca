// The launcher's own messages, each written once. The texts are part of the
// launcher's interface: callers and scripts match them, so they never change.
// Those that name a path are split around it. Free of windows.h, so the
// platform-free readers can use them in native builds too.
#pragma once

// On standard output (exit_with_message).
constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.";
constexpr char kMemoryMessage[] = "Error, couldn't allocate memory.";
constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.";
constexpr char kSignalHandlerMessage[] = "Error, failed to register signal handler.";
constexpr char kNoApplicationMessage[] = "Error, attached data holds no application to run.";
constexpr char kEntryPointMessage[] = "Error, DLL entry point not found.";

// On standard error, followed by the system's error text (exit_with_system_error).
constexpr char kWriteFailedMessage[] = "Error, couldn't unpack file to target path.";
constexpr char kLoadLibraryMessage[] = "Error, load DLL.";
constexpr char kLaunchChildMessage[] = "Error, couldn't launch child";

// On standard error, around a path.
constexpr char kOpenFailedBefore[] = "Error, failed to open '";
constexpr char kOpenFailedAfter[] = "' for writing.\n";
constexpr char kNotOwnedBefore[] = "Error, unpack directory '";
constexpr char kNotOwnedAfter[] = "' already exists and is not owned by the current user.\n";
constexpr char kExpansionFailedBefore[] = "Error, couldn't runtime expand spec '";
constexpr char kExpansionFailedAfter[] = "'.\n";

// On standard error, after the load or launch message of a module that
// could not be found, around the name of the first import that nothing
// provides.
constexpr char kMissingImportBefore[] = "the application needs ";
constexpr char kMissingImportAfter[] = ", which is not in the bundle and not on this system\n";
