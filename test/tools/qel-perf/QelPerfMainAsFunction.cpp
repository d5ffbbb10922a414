// qel-perf's main as the function QelPerfMain, for the test that runs it in
// a child process with its allocations failing.
#define main QelPerfMain
#include "QelPerfMain.cpp"
