#ifndef QUILLON_SLOWTEST_H
#define QUILLON_SLOWTEST_H

#include <QTest>

// Begins a test function that waits out a real lock program's own pauses.
// CTest runs such a function as an entry of its own, labelled slow (see
// quillon_add_test's SLOW), and skips it in the entry of all the others.
#define QUILLON_SLOW_TEST()                                                                        \
    do {                                                                                           \
        if (qEnvironmentVariableIsSet("QUILLON_SKIP_SLOW_TESTS"))                                  \
            QSKIP("waits on a real lock program: run under the ctest label slow");                 \
    } while (false)

#endif
