// main() of every Windows test program.
//
// A program that returns from main closes its socket to Wine's server before
// its Unix side has finished exiting. The server counts the process as gone at
// that moment and, if the Unix process still exists half a second later, ends
// it with SIGKILL. On a busy machine the rest of that exit (library
// destructors, joining Wine's helper threads) can take longer, and a program
// whose every case passed then reports "Killed" (status 137) to ctest.
//
// So the program runs its own exit-time work first (static destructors, stream
// flushes: a destructor that crashes still fails the run) and then ends itself,
// which goes straight to the Unix exit with the status the cases gave.

#include <windows.h>

#include <process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    _cexit();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
