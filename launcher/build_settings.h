// Values fixed when a launcher is built for one application. They are
// compiled into one small generated source file per launcher, so the rest of
// the launcher's code is compiled once and shared by every application.
#pragma once

#include <wchar.h>

// The template that names the unpack directory.
extern const wchar_t kUnpackDirTemplate[];
// What {COMPANY} and {VERSION} expand to; also shown in the version block.
extern const wchar_t kCompanyName[];
extern const wchar_t kProductVersion[];
