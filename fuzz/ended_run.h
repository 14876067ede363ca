// How a run of the launcher's code ended when it did not return normally.
//
// In the launcher every failure ends the process. The fuzz targets and their
// replay link a stand-in for the reporting operations of diag/diag.h that
// throws one of these instead, so a target sees which documented outcome the
// input led to and goes on with the next input.
#pragma once

#include <string>

struct EndedRun {
    enum class Kind {
        Message,  // a fatal exit with one message line and exit code 2
        Abort,    // the abort for a broken bound or invariant
    };
    Kind kind;
    std::string text;  // the message (the template text for the expansion failure)
};
