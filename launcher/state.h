// The one process-wide record of the launcher.
//
// Every buffer, handle, flag and decoder field of a run lives here, in static
// storage that the loader zeroes: nothing initialises it and nothing tears it
// down. Capacities count wide characters (or bytes for copy_buffer) including
// the terminator, so a buffer of N holds at most N - 1 characters of text.
//
// A few files keep state of their own, outside the record, because it
// belongs to one system service or one room and nothing else reads it:
//   - diag/std_streams.cpp: the buffered text of standard output and error;
//   - base/private_dir.cpp: the security functions looked up at run time,
//     the token's SIDs and elevation facts, and the private folder's and
//     read-only file's access lists, made once;
//   - base/tree_removal.cpp: the count that numbers the names moved aside,
//     shared by every thread that removes;
//   - launcher/startup_arguments.cpp: the split command line, made once;
//   - launcher/settings_defaults.cpp: the settings block, constant data that
//     the packing tool fills in;
//   - store/warm_store.cpp: the store's paths (product folder, store, its
//     temporary and aside names), made once by the run that uses a store and
//     read again by the removal of old versions; the elevated runs' root,
//     held open; an in-place run's main entry and folder of files in the
//     store;
//   - store/mapped_names.cpp: where a run filled from the store moves the
//     names it cannot delete, read by whichever thread removes the folder;
//   - store/store_lock.cpp: the paths of the other version's store being
//     removed (a static record rather than 12 KiB of the removal's stack);
//   - cleanup/session_end.cpp: the window functions, looked up on the
//     window's thread before the window exists;
//   - feedback/: when the unpack began and the thread that shows its
//     progress (read by the decoder's check on the main thread), and the
//     progress window's functions and layout (its own thread only).
// The seams that tests replace are function pointers next to their callers:
// g_create_directory (unpack/directories.h), g_removal_request and
// g_handle_removal (cleanup/cleanup.h), g_between_listing_and_removal
// (base/handle_tree_removal.h), g_app_container_sid_query and
// g_token_elevation_query (base/private_dir.h), g_store_root_query,
// g_create_hard_link and g_seal_store_folder (store/warm_store.h),
// g_decode_call (payload/payload.h), g_show_message_box,
// g_load_main_library and g_create_process (child/blocked_start.h),
// g_policy_value_query and g_remote_drive_query (launcher/unpack_base.h),
// g_admin_access_query (base/admin_access.h), and the console image's
// g_shell_library (base/shell_calls.h). Each is null unless a test sets it:
// null is the system's own call (or, for the listing hook, none), so the
// image carries no initialised data for them.
//
// This header stays free of windows.h so that the platform-free parts (the
// payload reader, the record walk, the quoting) can be built natively.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

#include "common/settings_block.h"
#include "launcher/flavour.h"

enum class RunMode { Parent, Child };

// What a run folder holds, as far as its removal cares: nothing of this run
// (no folder claimed: an in-place run, or before the claim), files this run
// writes, or hard links into the warm-start store, whose names another run
// may have loaded (cleanup/cleanup.cpp moves those aside).
enum class RunFolderFill : uint8_t { None, Written, Linked };

// Which came first once a run may show its progress: the user's Cancel or
// the start of the application. Changed only from Open, by one
// compare-exchange (feedback/), so the two can never both win.
enum class RunCourse : int32_t { Open = 0, Cancelled = 1, Committed = 2 };

// How far the decoder has read, for a window or a console line that shows
// it, and whether the unpack is to stop. The decoder on the main thread
// writes the counts; the feedback thread reads them and may set the course
// to Cancelled. Shared through the state record because the decoder's loop
// takes no context argument; an aligned 64-bit store is whole on x86-64.
struct UnpackProgress {
    // Compressed bytes consumed and there are, of the current decoding.
    volatile uint64_t compressed_read;
    uint64_t compressed_total;
    // Called on the main thread after every decode call; null (the usual
    // case) unless the run may show its progress.
    void (*after_block)();
    volatile int32_t course;  // a RunCourse
    // The decoder met a Cancel: from then on every read delivers zeros,
    // which the entry loops read as the end of the list.
    bool stopped;
};

constexpr size_t kUnpackDirCapacity = 4096;
constexpr size_t kEntryNameCapacity = 1024;
constexpr size_t kEntryPathCapacity = 4096;
constexpr size_t kMainLibraryPathCapacity = 1024;
constexpr size_t kCopyBufferSize = 32768;
constexpr size_t kCreatedDirsCapacity = 1024;
constexpr size_t kOwnPathCanonicalCapacity = 4097;
constexpr size_t kLauncherPathCapacity = 4097;
constexpr size_t kLauncherDirCapacity = 4097;
constexpr size_t kOwnPathCapacity = 4096;
constexpr size_t kChildCommandLineCapacity = 32768;
// A run folder name pattern: a folder name has at most 255 characters, and
// a pattern is never longer than the names it matches.
constexpr size_t kRunFolderPatternCapacity = 512;
// The decoder's output window: the format's largest block.
constexpr size_t kOutputWindowSize = 131072;

struct LauncherState {
    wchar_t unpack_dir[kUnpackDirCapacity];
    // What {TEMP} stands for when an administrator chose the folder
    // (launcher/unpack_base.h), decided once before the first expansion;
    // empty for the user's temporary folder.
    wchar_t unpack_base[kUnpackTemplateCapacity];

    // Windowed until the start-up sequence reads the image header, before the
    // console control handler is registered; the handler reads it.
    LauncherFlavour flavour;

    // PayloadStream: the locked resource, the decoder and its two windows.
    const uint8_t* payload_cursor;
    uint64_t payload_size;
    ZSTD_outBuffer output_window;
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input_window;
    // Whether the most recent decode call filled the whole output window; the
    // decoder may then still hold bytes although all input is consumed, so the
    // note has to survive from one payload_read to the next.
    bool last_decode_filled_window;
    UnpackProgress progress;

    // What stands at unpack_dir for this run to remove (RunFolderFill).
    // Written by the main thread (the claim of the folder, then the record
    // of how it was filled), read by whichever thread removes the folder.
    volatile RunFolderFill run_folder_fill;
    // The folder stood at the name before this run claimed it (the user's
    // own, checked like one made new): folders found inside it were not
    // necessarily made by this run.
    bool run_folder_found_standing;

    wchar_t entry_name[kEntryNameCapacity];
    // A record read before the unpack folder exists (unpack/entry_records.h):
    // 1 while its name in entry_name is still to be handed out, 2 while its
    // size (entry_size_read_ahead) is; 0 otherwise. A fresh decoding clears it.
    uint8_t entry_read_ahead;
    uint64_t entry_size_read_ahead;
    // The name read ahead, kept apart: entry_name serves every walk of names
    // until then (the warm-start store's manifest among them).
    wchar_t entry_name_read_ahead[kEntryNameCapacity];
    wchar_t entry_path[kEntryPathCapacity];
    wchar_t main_library_path[kMainLibraryPathCapacity];
    uint8_t copy_buffer[kCopyBufferSize];

    wchar_t* created_dirs[kCreatedDirsCapacity];
    int32_t created_dir_count;

    // This executable's path in its forms, each filled on first use through
    // own_path() (launcher/own_path.h, which says what each form serves).
    wchar_t own_path_canonical[kOwnPathCanonicalCapacity];
    wchar_t launcher_path[kLauncherPathCapacity];
    wchar_t launcher_dir[kLauncherDirCapacity];
    wchar_t own_path[kOwnPathCapacity];
    wchar_t child_command_line[kChildCommandLineCapacity];

    // Set by the parent's main thread just before it starts the child, never
    // cleared: from then on a console's Ctrl+C reaches the child too, and the
    // console launcher leaves the event to it. Read by the handler's thread.
    volatile bool child_started;

    // The running child's process handle (a HANDLE), or null. Shared with the
    // console control handler's thread, which has no context argument and so
    // can only reach the child through this static record; whichever thread
    // takes the handle out with an atomic exchange owns it and closes it.
    void* volatile child_process;
    // Set by whichever thread has seen the child end or ordered its end. A
    // thread that finds child_process empty while the child was started and
    // has not stopped knows another thread is still waiting for it, and must
    // not remove the folder from under the running application.
    volatile bool child_stopped;

    // The open lock file next to unpack_dir (a HANDLE), or null. Made new by
    // the claim of the run folder (lifetime/run_folder.h) and held from
    // before the folder is claimed to after it is gone; while it is held, no
    // other launcher's sweep touches the folder. Taken out with an atomic
    // exchange by the thread that deletes it, like child_process.
    void* volatile run_lock;
    // The unpack folder itself, open without delete sharing and not through
    // a link (a HANDLE), from its check until just before its removal, so
    // that the folder the files go into is the one that was checked: it
    // cannot be renamed away and replaced meanwhile. Null in a child and
    // before the folder exists. Taken out with an atomic exchange.
    void* volatile run_folder;
    // How far the end of the run's folder has got (cleanup/cleanup.cpp): 0
    // not begun, 1 under way, 2 done. The first thread to reach the end
    // moves it from 0 to 1 with an atomic exchange and does it; any other
    // waits for 2, so that none lets the process end meanwhile.
    volatile long run_end_stage;
    // The open lock of the warm-start store this run uses (a HANDLE), or
    // null (no warm start, or the store could not be used). Held until the
    // process ends, so the system lets go of it however the run ends; while
    // it is held no start of another version removes the store.
    void* store_lock;
    // The names of this launcher's run folders, for the sweep of earlier
    // runs' leftovers, written with unpack_dir by the same walk of the
    // template; empty when its template gives no such names.
    wchar_t run_folder_pattern[kRunFolderPatternCapacity];
};

extern LauncherState g_state;
