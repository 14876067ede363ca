/*
 * Runs the real launcher inside a test program, with its decoder slowed, its store folder
 * redirected and five imported system calls replaced by wrappers. The role moves its settings from
 * the environment into globals, installs the hooks they ask for and then calls launcher_main. The
 * wrappers gather what they see in g_facts, and the CreateProcessW wrapper writes it out just
 * before passing its call on. A launch cancelled earlier therefore leaves no facts file.
 * read_launch_facts is the other end, called by the test that started the launch.
 */
#include "tests/feedback/progress_roles.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "main/launcher_main.h"
#include "payload/payload.h"
#include "store/warm_store.h"
#include "tests/support/import_patch.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

// Globals because the hooks are reached through plain function pointers and get no context. The
// role sets them before the launch, so the hooks read them without a lock.
DWORD g_block_milliseconds = 0;
std::wstring g_store_root;
std::wstring g_refused_library;

size_t slow_decode(ZSTD_DCtx* decoder, ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
    Sleep(g_block_milliseconds);
    return ZSTD_decompressStream(decoder, output, input);
}

bool test_store_root(wchar_t* root, size_t capacity) {
    // The + 1 is the terminator: a root of 259 characters needs a capacity of 260.
    if (g_store_root.size() + 1 > capacity) return false;
    wcscpy(root, g_store_root.c_str());
    return true;
}

// The variable's value, removed from this process's environment.
std::wstring take_variable(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    SetEnvironmentVariableW(name, nullptr);
    // A value that does not fit returns the size needed, terminator included, so 1024 or more
    // means nothing usable was read. 1023 characters is the longest value accepted; a longer one
    // counts as unset.
    return length == 0 || length >= 1024 ? L"" : std::wstring(value, length);
}

// The lock guards the gathered values; the patch pointers are set before the launch and read
// without it.
struct LaunchFacts {
    std::mutex lock;
    std::wstring file;
    int threads = 0;
    std::wstring loads;
    std::wstring console;
    DWORD erased = 0;
    ImportPatch* create_thread = nullptr;
    ImportPatch* load_library = nullptr;
    ImportPatch* write_console = nullptr;
    ImportPatch* fill_console = nullptr;
    ImportPatch* create_process = nullptr;
};

LaunchFacts g_facts;

HANDLE WINAPI counting_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                     LPVOID argument, DWORD flags, LPDWORD id) {
    {
        std::lock_guard<std::mutex> hold(g_facts.lock);
        ++g_facts.threads;
    }
    return g_facts.create_thread->original<decltype(&CreateThread)>()(security, stack, start, argument, flags, id);
}

HMODULE WINAPI recording_load_library(LPCWSTR name, HANDLE file, DWORD flags) {
    {
        // Released before the real call, since loading a library can run code that comes back into
        // a wrapper, and std::mutex is not recursive. The name is noted before the refusal below,
        // so a refused library still appears in the facts.
        std::lock_guard<std::mutex> hold(g_facts.lock);
        g_facts.loads += std::wstring(name) + L";";
    }
    // Compares the whole name without regard to case: "USER32.DLL" matches "user32.dll", a full
    // path does not.
    if (!g_refused_library.empty() && _wcsicmp(name, g_refused_library.c_str()) == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return g_facts.load_library->original<decltype(&LoadLibraryExW)>()(name, file, flags);
}

BOOL WINAPI recording_write_console(HANDLE console, const void* text, DWORD length, LPDWORD written, LPVOID reserved) {
    {
        std::lock_guard<std::mutex> hold(g_facts.lock);
        // The text need not be terminated, so its length bounds the copy. The "|" lets a test find
        // how a write ended, as with "%|".
        g_facts.console += std::wstring(static_cast<const wchar_t*>(text), length) + L"|";
    }
    return g_facts.write_console->original<decltype(&WriteConsoleW)>()(console, text, length, written, reserved);
}

BOOL WINAPI recording_fill_console(HANDLE console, WCHAR character, DWORD length, COORD start, LPDWORD written) {
    {
        std::lock_guard<std::mutex> hold(g_facts.lock);
        // Adds up the cells asked for: two calls of 30 give 60.
        g_facts.erased += length;
    }
    return g_facts.fill_console->original<decltype(&FillConsoleOutputCharacterW)>()(console, character, length, start,
                                                                                    written);
}

void write_facts() {
    std::lock_guard<std::mutex> hold(g_facts.lock);
    const std::string text = "threads=" + std::to_string(g_facts.threads) + "\nloads=" + narrow(g_facts.loads) +
                             "\nconsole=" + narrow(g_facts.console) + "\nerased=" + std::to_string(g_facts.erased) +
                             "\n";
    // Written under another name and then renamed, so a reader never finds a half-written facts
    // file.
    const std::wstring partial = g_facts.file + L".partial";
    write_file(partial, text);
    MoveFileExW(partial.c_str(), g_facts.file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL WINAPI reporting_create_process(LPCWSTR application, LPWSTR command, LPSECURITY_ATTRIBUTES process_security,
                                     LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                     LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION started) {
    write_facts();
    return g_facts.create_process->original<decltype(&CreateProcessW)>()(
        application, command, process_security, thread_security, inherit, flags, environment, folder, startup, started);
}

}  // namespace

std::map<std::string, std::string> read_launch_facts(const std::wstring& path) {
    std::map<std::string, std::string> facts;
    const std::string text = read_whole_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t equals = line.find('=');
        // Splits at the first "=", so a value may itself contain one: "console=a=b" gives "a=b".
        if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return facts;
}

ONEFILE_TEST_ROLE(progress_launch) {
    const std::wstring block = take_variable(kBlockDelayVariable);
    g_facts.file = take_variable(kFactsVariable);
    g_store_root = take_variable(kStoreVariable);
    g_refused_library = take_variable(kRefuseVariable);
    if (!block.empty()) {
        g_block_milliseconds = static_cast<DWORD>(std::stoul(block));
        g_decode_call = slow_decode;
    }
    if (!g_store_root.empty()) g_store_root_query = test_store_root;
    // Live until the process ends: the launch may end it from inside.
    if (!g_facts.file.empty()) {
        g_facts.create_thread = new ImportPatch("CreateThread", reinterpret_cast<void*>(counting_create_thread));
        g_facts.load_library = new ImportPatch("LoadLibraryExW", reinterpret_cast<void*>(recording_load_library));
        g_facts.write_console = new ImportPatch("WriteConsoleW", reinterpret_cast<void*>(recording_write_console));
        g_facts.fill_console =
            new ImportPatch("FillConsoleOutputCharacterW", reinterpret_cast<void*>(recording_fill_console));
        g_facts.create_process = new ImportPatch("CreateProcessW", reinterpret_cast<void*>(reporting_create_process));
        // Without its patch a wrapper sees no calls, and "threads=0" would pass for a real result;
        // the role stops with 3 instead.
        if (!g_facts.create_thread->active() || !g_facts.load_library->active() || !g_facts.write_console->active() ||
            !g_facts.fill_console->active() || !g_facts.create_process->active()) {
            return 3;
        }
    }
    // argv[-1] is this role's name: the launcher's own argument 0.
    return launcher_main(argc + 1, argv - 1);
}
