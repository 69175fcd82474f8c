#ifndef QUILLON_FUZZCHECK_H
#define QUILLON_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

// A broken expectation is a finding like a crash: the fuzzer stops on the
// abort and keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif
