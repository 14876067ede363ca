#include "lifetime/child_job.h"

#include "base/owned_handle.h"

HANDLE make_child_job() {
    OwnedHandle job(CreateJobObjectW(nullptr,    // security: not inherited
                                     nullptr));  // no name
    if (!job.valid()) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return nullptr;
    return job.release();
}

bool run_in_job(HANDLE job, HANDLE process, HANDLE thread) {
    // Outside the job when the assignment fails: it runs as it would have
    // without one.
    AssignProcessToJobObject(job, process);
    return ResumeThread(thread) != static_cast<DWORD>(-1);
}
