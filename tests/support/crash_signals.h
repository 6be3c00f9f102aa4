#pragma once
// A test that crashes ends at once, with the signal, the test function and a backtrace
// on stderr.
//
// Qt Test's own handler of fatal signals runs a debugger for its stack dump (fork, then
// exec): after a heap corruption ("double free or corruption") the aborting thread may
// still hold the allocator's lock, the fork waits on that lock for ever, and the test
// process hangs until CTest's time-out instead of failing. That dump is turned off here
// (QTEST_DISABLE_STACK_DUMP, unless the environment says otherwise); Qt Test's handler
// then names the signal and the test function and hands the signal on to the handler it
// found in place: this one, which writes a backtrace with async-signal-safe calls only
// and lets the signal end the process. It is installed only for signals nothing else
// handles yet: the sanitizers' handlers stay.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <initializer_list>
#include <unistd.h>

namespace kestrova::test {

namespace crash_detail {

inline void writeText(const char* text)
{
    if (text)
        (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

inline void writeNumber(int value)
{
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    char text[17];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    writeText(text);
}

inline void onFatalSignal(int signal)
{
    writeText("\n*** Fatal signal ");
    writeNumber(signal);
    writeText(", backtrace: ***\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process.
    ::raise(signal);
}

inline bool installCrashSignals()
{
    ::setenv("QTEST_DISABLE_STACK_DUMP", "1", 0);
    // backtrace() loads its unwinder on first use, which allocates: done here, not in
    // the handler.
    void* frame[1];
    (void)::backtrace(frame, 1);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue; // a sanitizer's, or the test's own
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

} // namespace crash_detail

// Installed when the program starts, before main() hands over to Qt Test.
inline const bool crashSignalsInstalled = crash_detail::installCrashSignals();

} // namespace kestrova::test
