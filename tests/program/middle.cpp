// A library of the broken program's folder that needs the missing one: the
// walk has to go through it to find what is missing.
extern "C" __declspec(dllimport) int helper_value();
extern "C" __declspec(dllexport) int middle_value() { return helper_value() + 1; }
