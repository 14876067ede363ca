#include "packer/files/file_name_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace packer {

namespace {

struct UpcaseRun {
    uint16_t first;
    uint16_t last;
    int32_t delta;
    uint16_t stride;  // 1: every unit of the run; 2: every other unit, from `first`
};

// About 190 runs instead of a 128 KiB table of every unit.
constexpr UpcaseRun kUpcaseRuns[] = {
#include "packer/files/upcase_table.inc"
};

}  // namespace

char16_t upcase_unit(char16_t unit) {
    const auto run = std::upper_bound(std::begin(kUpcaseRuns), std::end(kUpcaseRuns), unit,
                                      [](char16_t u, const UpcaseRun& r) { return u < r.first; });
    if (run == std::begin(kUpcaseRuns)) return unit;
    const UpcaseRun& candidate = *std::prev(run);
    if (unit > candidate.last || (unit - candidate.first) % candidate.stride != 0) return unit;
    return static_cast<char16_t>(unit + candidate.delta);
}

std::u16string fold_file_name_case(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = upcase_unit(unit);
    return folded;
}

}  // namespace packer
