#ifndef QUILLON_LOADING_P_H
#define QUILLON_LOADING_P_H

#include <quillon/mboxentry.h>

#include <QByteArrayView>
#include <QList>

#include <limits>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Quillon {

// The one test for separator lines: "From " and a time (two digits, a colon,
// two digits) somewhere after it. A raw line, line break included.
bool isSeparatorLine(QByteArrayView line);

struct ScanResult
{
    QList<MBoxEntry> entries;
    bool foundSeparator = false;
    bool readError = false;
};

constexpr qsizetype defaultScanBlockSize = 1024 * 1024;

// Lists the messages of an mbox text read from the device's current position
// to its end, or to position end when that comes first. Reads blocks of
// blockSize bytes and finds the line breaks itself; only lines beginning with
// "From " are ever kept whole.
ScanResult scanMboxEntries(QIODevice &device, qsizetype blockSize = defaultScanBlockSize,
                           quint64 end = std::numeric_limits<quint64>::max());

} // namespace Quillon

#endif
