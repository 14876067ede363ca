// Small Windows images made byte by byte for the packing tool's checks of
// the files it packs: which DLLs an image imports, what it exports, whether
// it is a 64-bit library. The images hold no code and are never run; they
// are complete enough for the tool's readers and for osslsigncode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeFixture {
    bool is_64_bit = true;
    bool is_dll = true;
    uint16_t machine = 0;    // 0: x86-64, or i386 without is_64_bit
    uint16_t subsystem = 3;  // console
    std::vector<std::string> exports;  // function names
    std::vector<std::string> imports;  // DLL names, each with one imported function
};

std::string make_pe_fixture(const PeFixture& fixture);

// The usual main library: a 64-bit DLL exporting run_code and importing
// KERNEL32.dll.
std::string make_main_library();
