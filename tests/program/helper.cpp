// The library that the broken applications need and do not get: it is
// built beside them, never into their folders.
extern "C" __declspec(dllexport) int helper_value() { return 7; }
