#ifndef QUILLON_TESTS_OTHERPROGRAM_H
#define QUILLON_TESTS_OTHERPROGRAM_H

#include "testfiles.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// Another program's rewrite: a new file moved over the old name.
inline bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    return writeBytes(temporary, bytes)
        && std::rename(qPrintable(temporary), qPrintable(path)) == 0;
}

#endif
