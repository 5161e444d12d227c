#pragma once

#include <cstdlib>

namespace quarn::test {

// Sets or removes an environment variable of the process, on POSIX and on Windows alike.
inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unsetVariable(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");  // an empty value removes the variable there
#else
    unsetenv(name);
#endif
}

}  // namespace quarn::test
