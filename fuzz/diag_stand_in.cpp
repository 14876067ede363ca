// The reporting operations of diag/diag.h for the fuzz targets: each one
// throws the outcome instead of ending the process (see ended_run.h).
#include "diag/diag.h"

#include <string>

#include "fuzz/ended_run.h"

namespace {

std::string narrow_for_report(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace

void exit_with_message(const char* text) {
    throw EndedRun{EndedRun::Kind::Message, text};
}

void print_system_error(const char*, int32_t) {}

void exit_with_system_error(const char* text, int32_t) {
    throw EndedRun{EndedRun::Kind::Message, text};
}

void exit_open_failed(const wchar_t*) {
    throw EndedRun{EndedRun::Kind::Message, "Error, failed to open '%ls' for writing.\n"};
}

void exit_unpack_dir_not_owned(const wchar_t* directory) {
    throw EndedRun{EndedRun::Kind::Message, narrow_for_report(directory)};
}

void abort_expansion_failed(const wchar_t* template_text) {
    throw EndedRun{EndedRun::Kind::Abort, narrow_for_report(template_text)};
}

void abort_process() {
    throw EndedRun{EndedRun::Kind::Abort, ""};
}
