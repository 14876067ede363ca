/*
 * Combines the build settings with the parent check, which is asked only for a library, into one
 * value.
 */
#include "launcher/run_plan.h"

#include "launcher/build_settings.h"
#include "launcher/parent_check.h"

RunPlan make_run_plan() {
    RunPlan plan = {};
    plan.main_entry = main_entry_kind();
    plan.warm_start = warm_start_mode();
    // A program's launcher keeps this value, so its shape is never Child.
    RunMode mode = RunMode::Parent;
    if (plan.main_entry == MainEntryKind::Program) {
        forget_hand_over_markers();
    } else {
        mode = decide_run_mode();
    }
    if (mode == RunMode::Child) {
        plan.shape = RunShape::Child;
    } else {
        plan.shape = warm_start_in_place() ? RunShape::InPlace : RunShape::Parent;
    }
    return plan;
}
