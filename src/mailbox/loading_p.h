#ifndef QUILLON_LOADING_P_H
#define QUILLON_LOADING_P_H

#include <quillon/mboxentry.h>

#include <QList>

#include <functional>
#include <limits>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Quillon {

struct ScanResult
{
    QList<MBoxEntry> entries;
    bool foundSeparator = false;
    bool readError = false;
};

constexpr qsizetype defaultScanBlockSize = 1024 * 1024;

// Lists the messages of an mbox text read from the device's current position
// to its end, or to position end when that comes first. Reads blocks of
// blockSize bytes and finds the line breaks itself; a line longer than a
// block is judged as it passes and never held, so the scan needs one block of
// memory whatever the lines. betweenBlocks, when set, is called after each block.
ScanResult scanMboxEntries(QIODevice &device, qsizetype blockSize = defaultScanBlockSize,
                           quint64 end = std::numeric_limits<quint64>::max(),
                           const std::function<void()> &betweenBlocks = {});

} // namespace Quillon

#endif
