// Fault injection for tests: while an ImportPatch lives, every call that this
// test program's own code (the launcher parts linked into it included) makes
// to one imported function goes to a replacement instead. The system and the
// C library are left alone; only this program's import address table changes,
// so a test can play a system that answers differently from the one it runs on.
#pragma once

#include <vector>

class ImportPatch {
public:
    ImportPatch(const char* function_name, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // False when the program does not import the function: the patch would
    // redirect nothing and a test built on it would prove nothing.
    bool active() const { return !slots_.empty(); }

    // The address the import table held before, for replacements that pass
    // calls on.
    template <typename Function>
    Function original() const {
        return reinterpret_cast<Function>(original_);
    }

private:
    std::vector<void**> slots_;
    void* original_ = nullptr;
};
