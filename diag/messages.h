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

// Shown when the system has no English text for a code. It ends in CR LF like
// every system description, so the line keeps its usual shape.
constexpr char kNoDescription[] = "No description is available for this error code.\r\n";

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

// On standard error, after the load or launch message of a file the system
// itself refused: "the system refused '<name>' in '<folder>': <what refused
// it and what can be done>\n". For App Control and reputation refusals the
// count of unsigned files follows: "<n> of <m> programs and libraries of the
// bundle are not signed".
constexpr char kBlockedBefore[] = "the system refused '";
constexpr char kBlockedIn[] = "' in '";
constexpr char kBlockedAfter[] = "': ";
constexpr char kBlockedByPolicy[] =
    "blocked by group policy or AppLocker; an administrator can provision the machine copy beside the launcher "
    "(ONEFILE_PROVISION=machine), allow the publisher of the signed files, or set the unpack base "
    "(the UnpackBase policy value or ONEFILE_UNPACK_BASE) to an allowed folder";
constexpr char kBlockedByAppControl[] =
    "blocked by App Control or Smart App Control; an administrator can provision the machine copy beside the "
    "launcher (ONEFILE_PROVISION=machine) or allow the publisher of the signed files; Smart App Control needs "
    "every file of the bundle signed: ";
constexpr char kBlockedByAntivirus[] =
    "blocked by an antivirus; its administrator can check the file and release it or allow its publisher";
constexpr char kBlockedByReputation[] =
    "blocked by a reputation check (Smart App Control); it needs every file of the bundle signed by a publisher "
    "it knows: ";
constexpr char kUnsignedCountOf[] = " of ";
constexpr char kUnsignedCountAfter[] = " programs and libraries of the bundle are not signed";
constexpr char kUnsignedNotCounted[] = "the bundle's files could not be counted";

// The machine copy (ONEFILE_PROVISION): what a provisioning run says, on
// standard output when it did what was asked, on standard error when not.
constexpr char kProvisionedBefore[] = "machine copy provisioned: ";
constexpr char kRemovedBefore[] = "machine copy removed: ";
constexpr char kNothingToRemoveBefore[] = "no machine copy to remove: ";
constexpr char kProvisionUnknownBefore[] = "Error, ONEFILE_PROVISION must be 'machine' or 'remove', not '";
constexpr char kProvisionUnknownAfter[] = "'.\n";
constexpr char kProvisionNotElevated[] =
    "Error, ONEFILE_PROVISION needs an elevated run (an administrator's); nothing was changed.";
constexpr char kProvisionWritableBefore[] = "Error, machine copy refused: accounts other than administrators can change '";
constexpr char kProvisionWritableAfter[] = "', so a copy there could be replaced.\n";
constexpr char kProvisionFailed[] = "Error, couldn't provision the machine copy.";
constexpr char kRemoveFailed[] = "Error, couldn't remove the machine copy.";
