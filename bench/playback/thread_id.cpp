#include "thread_id.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

bool underWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Wine runs a program's code as the Linux thread's own, so that the kernel's system call answers
// it directly.
ThreadId linuxThreadId() {
    constexpr long kGettid = 186;  // x86-64
    long tid = 0;
    asm volatile("syscall" : "=a"(tid) : "a"(kGettid) : "rcx", "r11", "memory");
    return tid;
}

}  // namespace

ThreadId currentThreadId() {
    return underWine() ? linuxThreadId() : static_cast<ThreadId>(GetCurrentThreadId());
}

#else

ThreadId currentThreadId() {
    return static_cast<ThreadId>(gettid());
}

#endif
