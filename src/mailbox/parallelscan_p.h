#ifndef QUILLON_PARALLELSCAN_P_H
#define QUILLON_PARALLELSCAN_P_H

#include "loading_p.h"

#include <QtGlobal>

#include <functional>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

// How a folder is split for scanning on several threads.
struct ParallelScanSettings
{
    int threadCount = 1;
    quint64 sliceSize = 16 * 1024 * 1024; // bytes of the file a thread takes at a time
    qsizetype blockSize = defaultScanBlockSize; // bytes read at once by a thread
};

// Below this much a single thread is fastest.
constexpr quint64 parallelScanThreshold = 32 * 1024 * 1024;

// The settings for a scan of size bytes on this machine: one thread for a
// small folder, up to one per core for a large one.
ParallelScanSettings parallelScanSettingsFor(quint64 size);

// Lists the messages of the file open as fd from its start to end, as
// scanMboxEntries does, the same entries byte for byte: the file is cut
// into slices that threads take in turn, each reading through pread of its
// own; every thread has ended when this returns. betweenBlocks, when set,
// is called on the calling thread while it waits. A file that turns out
// shorter than end, or a read that fails, is scanned again on one thread.
ScanResult scanMboxEntriesInParallel(QFile &file, quint64 end, const ParallelScanSettings &settings,
                                     const std::function<void()> &betweenBlocks = {});

// The scan load() makes: in parallel where the folder is large enough,
// else with scanMboxEntries from the file's start.
ScanResult scanFolder(QFile &file, quint64 end, const std::function<void()> &betweenBlocks);

} // namespace Quillon

#endif
