// A program that cannot start: it imports program_middle.dll (packed with
// it), which imports program_helper.dll (left out).
extern "C" __declspec(dllimport) int middle_value();
int main() { return middle_value(); }
