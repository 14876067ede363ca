#include "base/split_arguments.h"

#include <stdlib.h>
#include <windows.h>

#include "common/command_line_split.h"

namespace {

// The module path of the empty line's single argument.
constexpr DWORD kModulePathCapacity = 32768;

}  // namespace

wchar_t** split_arguments_without_shell(const wchar_t* line, int* count) {
    if (line == nullptr || line[0] == L'\0') {
        // The module path as one argument, whatever it holds: in quotes,
        // which cannot be part of a path, so a blank in it does not cut it.
        // Kept with the list for the process, like the list itself.
        wchar_t* quoted = static_cast<wchar_t*>(malloc((kModulePathCapacity + 2) * sizeof(wchar_t)));
        if (quoted == nullptr) return nullptr;
        // Returns the capacity when the path was cut short.
        const DWORD length = GetModuleFileNameW(nullptr, quoted + 1, kModulePathCapacity);
        if (length == 0 || length >= kModulePathCapacity) return nullptr;
        quoted[0] = L'"';
        quoted[length + 1] = L'"';
        quoted[length + 2] = L'\0';
        line = quoted;
    }
    const CommandLineSplitSize size = measure_command_line(line);
    const size_t pointer_bytes = (size.count + 1) * sizeof(wchar_t*);
    void* block = malloc(pointer_bytes + size.text_units * sizeof(wchar_t));
    if (block == nullptr) return nullptr;
    wchar_t** arguments = static_cast<wchar_t**>(block);
    split_command_line(line, arguments, reinterpret_cast<wchar_t*>(static_cast<char*>(block) + pointer_bytes));
    arguments[size.count] = nullptr;
    *count = static_cast<int>(size.count);
    return arguments;
}
