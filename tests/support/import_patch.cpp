/*
 * Redirects an imported function by overwriting its entries in the running program's import
 * address table. The constructor walks from the module's headers through each library's import
 * list, remembers the slots that match by name and fills them with the replacement; the destructor
 * writes the earlier address back into those slots.
 */
#include "tests/support/import_patch.h"

#include <string.h>
#include <windows.h>

#include <cstdint>

namespace {

void write_slot(void** slot, void* value) {
    DWORD old_protection = 0;
    // The table can lie in a read-only page, where a plain write would fault.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old_protection);
    *slot = value;
    // VirtualProtect fails without a place for the old protection, so the variable is passed again
    // though its new value is not used.
    VirtualProtect(slot, sizeof *slot, old_protection, &old_protection);
}

}  // namespace

ImportPatch::ImportPatch(const char* function_name, void* replacement) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Leaves slots_ empty, so active() reports false.
    if (imports.VirtualAddress == 0) return;
    // The same function may be imported from more than one library name;
    // every slot is redirected.
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) continue;  // no names to match by
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        // The two tables run in step: name i belongs to address slot i. Names must come from the
        // first, since the loader has overwritten the second with addresses.
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), function_name) != 0) continue;
            void** slot = reinterpret_cast<void**>(&addresses->u1.Function);
            // Must be read before the slot is overwritten, or original() would return the
            // replacement and a replacement that passes calls on would call itself.
            original_ = *slot;
            slots_.push_back(slot);
            write_slot(slot, replacement);
        }
    }
}

ImportPatch::~ImportPatch() {
    for (void** slot : slots_) write_slot(slot, original_);
}
