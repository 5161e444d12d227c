#pragma once

#include <cstdint>

// The kernel's number for the calling thread, as Linux's /proc/<pid>/task shows it: on Linux and
// under Wine (where a benchmark measures a Windows program from the Linux side); on Windows
// itself, the Windows thread id.
using ThreadId = int64_t;

ThreadId currentThreadId();
