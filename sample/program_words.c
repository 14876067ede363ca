/* The sample program's own library, which it imports like any DLL. */
#include <wchar.h>

__declspec(dllexport) const wchar_t* sample_greeting(void) { return L"Hello from an ordinary program, packed whole."; }
