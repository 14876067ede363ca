#include "lifetime/child_job.h"

#include "launcher/state.h"

HANDLE make_child_job() {
    HANDLE job = CreateJobObjectW(nullptr,   // security: not inherited
                                  nullptr);  // no name
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

bool run_in_job(HANDLE job, HANDLE process, HANDLE thread) {
    if (!AssignProcessToJobObject(job, process)) g_state.child_job = nullptr;
    return ResumeThread(thread) != static_cast<DWORD>(-1);
}
