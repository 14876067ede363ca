// Where run folders go when an administrator says so, in place of the
// user's temporary folder ({TEMP} of the template): application control
// rules commonly refuse to run anything under the profile, and a folder an
// administrator allows is the way round that without changing the launcher.
//
// Two settings, the first that is set wins:
//   the machine policy value HKLM\Software\Policies\<company>\<product>,
//   "UnpackBase" (a string; only administrators write it, group policy
//   deploys it), and
//   the environment variable ONEFILE_UNPACK_BASE (any launcher this tool
//   makes), which an elevated run ignores: an unelevated process of the same
//   user writes the environment elevated processes start with.
// A setting that is empty, too long, not a string, not a full path on a
// drive, a network path, or no folder refuses the run with one line naming
// the setting: a silent fall-back would unpack where the administrator said
// not to.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "common/settings_block.h"

constexpr char kUnpackBaseVariable[] = "ONEFILE_UNPACK_BASE";
constexpr wchar_t kUnpackBasePolicyRoot[] = L"Software\\Policies\\";
constexpr wchar_t kUnpackBasePolicyValue[] = L"UnpackBase";
// The base stands where {TEMP} stood in a template of at most this many
// characters (terminator included), so it is bounded like the template.
constexpr size_t kUnpackBaseCapacity = kUnpackTemplateCapacity;

enum class UnpackBaseSource { SystemTemporary, Policy, Environment };
enum class UnpackBaseProblem { None, Empty, TooLong, NotAString, NotAFullPath, NetworkPath, NotAFolder };

struct UnpackBaseDecision {
    UnpackBaseSource source;
    UnpackBaseProblem problem;
};

// Reads the settings once and decides: with no problem, g_state.unpack_base
// holds the base (empty for the system's temporary folder); with one, the
// caller ends the run with refuse_unpack_base.
UnpackBaseDecision decide_unpack_base();

// "Error, unpack base refused: <setting> <problem>." on standard error,
// exit code 2.
[[noreturn]] void refuse_unpack_base(const UnpackBaseDecision& decision);

// What the policy value holds: absent (no key or no value, or it cannot be
// read), a string (copied into `text`), or a value that is no string or does
// not fit `capacity` characters with its terminator.
enum class PolicyValueKind { Absent, String, NotAString, TooLong };
using PolicyValueQuery = PolicyValueKind (*)(const wchar_t* key, const wchar_t* value, wchar_t* text,
                                             size_t capacity);
// Where the policy value comes from: the machine's registry (when null).
// Tests replace it, since a policy key is the machine's, not the test's.
extern PolicyValueQuery g_policy_value_query;

// Whether the folder at a drive's root is on the network (a mapped drive);
// the system's drive type when null. Tests replace it: the test prefix maps
// no network drive.
using RemoteDriveQuery = bool (*)(const wchar_t* root);
extern RemoteDriveQuery g_remote_drive_query;
