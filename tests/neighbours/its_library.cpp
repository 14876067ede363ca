// A library an application loads by its bare name, "its.dll" (or
// "missing.dll"): built once as the bundled copy and as look-alikes that a
// test plants where a classic search would find them. Each says which copy
// it is.
extern "C" __declspec(dllexport) const char* which_copy() { return ITS_COPY; }
