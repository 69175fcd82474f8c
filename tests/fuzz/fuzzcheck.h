#ifndef QUILLON_FUZZCHECK_H
#define QUILLON_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#include <QtGlobal>

// The library's invariants are part of what a run checks: QUILLON_FUZZ keeps
// Q_ASSERT on in every build type.
#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
#error "the fuzz targets need Q_ASSERT on: configure with -DQUILLON_FUZZ=ON"
#endif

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
