#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A broken expectation ends the fuzzer's run with the message; libFuzzer then keeps the input.
inline void abortOnFailure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}
