// A folder made of the fuzzer's bytes: scan it on several threads in slices
// of a size the input chooses and hold that against the serial scan, load
// it, read every entry in all three ways, then purge a subset that the input chooses from a copy
// and check that the rest reads back as before and sits where it should.

#include "fuzzcheck.h"
#include "loading_p.h"
#include "parallelscan_p.h"
#include "separatorline_p.h"

#include <quillon/mbox.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <memory>

using namespace Quillon;

namespace {

// Purging is linear in the entries per removed one; beyond this the input
// only exercises loading and reading.
constexpr qsizetype maxEntriesToPurge = 256;

struct Workspace
{
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("folder"));
    QString copy = dir.filePath(QStringLiteral("copy"));
};

Workspace &workspace()
{
    static Workspace instance;
    FUZZ_CHECK(instance.dir.isValid());
    return instance;
}

void writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    FUZZ_CHECK(file.flush());
}

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

quint64 fnv1a(const QByteArray &bytes)
{
    quint64 hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

QList<QByteArray> readEveryEntry(MBox &box, const QByteArray &folder,
                                 const QList<MBoxEntry> &entries)
{
    // One lock around all reads: they keep a lock the caller holds.
    FUZZ_CHECK(box.lock());
    QList<QByteArray> rawMessages;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MBoxEntry &entry = entries[i];
        const qsizetype offset = qsizetype(entry.messageOffset());
        const qsizetype end
            = i + 1 < entries.size() ? qsizetype(entries[i + 1].messageOffset()) : folder.size();
        const QByteArray raw = box.readRawMessage(entry);
        // Unquoting only shortens what lies between this separator line and the next.
        FUZZ_CHECK(raw.size() <= end - offset);
        // The header block is the stored lines from the separator line on, unchanged.
        FUZZ_CHECK(QByteArrayView(folder).sliced(offset).startsWith(box.readMessageHeaders(entry)));
        const std::unique_ptr<Vellum::Message> message = box.readMessage(entry);
        FUZZ_CHECK(bool(message) == !raw.isEmpty());
        rawMessages.append(raw);
    }
    FUZZ_CHECK(box.locked());
    FUZZ_CHECK(box.unlock());
    return rawMessages;
}

QByteArrayView lineAt(const QByteArray &folder, qsizetype offset)
{
    const qsizetype lineFeed = folder.indexOf('\n', offset);
    const qsizetype lineEnd = lineFeed < 0 ? folder.size() : lineFeed + 1;
    return QByteArrayView(folder).sliced(offset, lineEnd - offset);
}

bool sameEntries(const ScanResult &left, const ScanResult &right)
{
    if (left.foundSeparator != right.foundSeparator || left.readError != right.readError
        || left.entries.size() != right.entries.size())
        return false;
    for (qsizetype i = 0; i < left.entries.size(); ++i) {
        const MBoxEntry &a = left.entries.at(i);
        const MBoxEntry &b = right.entries.at(i);
        if (a.messageOffset() != b.messageOffset() || a.separatorSize() != b.separatorSize()
            || a.messageSize() != b.messageSize())
            return false;
    }
    return true;
}

// Small slices and blocks put the slice boundaries and block ends where the
// input's hash says, up to the whole file and a little past it.
void checkParallelScan(const QByteArray &folder)
{
    const quint64 choice = fnv1a(folder);
    ParallelScanSettings settings;
    settings.threadCount = 1 + int(choice % 4);
    settings.sliceSize = 1 + (choice >> 8) % quint64(folder.size() + 2);
    settings.blockSize = 16 + qsizetype((choice >> 32) % 64);
    const quint64 end = (choice >> 48) % 8 == 0 ? (choice >> 16) % quint64(folder.size() + 1)
                                                : quint64(folder.size());

    QFile file(workspace().folder);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    const ScanResult serial = scanMboxEntries(file, settings.blockSize, end);
    FUZZ_CHECK(sameEntries(scanMboxEntriesInParallel(file, end, settings), serial));
}

// Only entries that begin with a separator line can be purged; text before
// the first one is listed as an entry of its own and is never chosen.
bool isPurgeable(const QByteArray &folder, const MBoxEntry &entry)
{
    return isSeparatorLine(lineAt(folder, qsizetype(entry.messageOffset())));
}

bool endsWithSeparatorLine(const QByteArray &folder)
{
    // The line feed that ends the file, if any, belongs to the last line.
    const qsizetype searchFrom = folder.size() - 2;
    const qsizetype lineStart = searchFrom < 0 ? 0 : folder.lastIndexOf('\n', searchFrom) + 1;
    return isSeparatorLine(lineAt(folder, lineStart));
}

struct Expected
{
    QList<quint64> offsets;
    QList<MBoxEntry> entries; // with their sizes from before the purge
    QList<QByteArray> rawMessages;
    quint64 fileSize = 0;
};

// Where the messages that stay will sit: those after the first removed one
// move down by the bytes removed before them.
Expected expectAfterPurge(const QByteArray &folder, const QList<MBoxEntry> &entries,
                          const QList<QByteArray> &rawMessages, const QList<bool> &removed)
{
    Expected expected;
    quint64 removedBytes = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const quint64 offset = entries[i].messageOffset();
        const quint64 end
            = i + 1 < entries.size() ? entries[i + 1].messageOffset() : quint64(folder.size());
        if (removed[i]) {
            removedBytes += end - offset;
            continue;
        }
        expected.offsets.append(offset - removedBytes);
        expected.entries.append(entries[i]);
        expected.rawMessages.append(rawMessages[i]);
    }
    expected.fileSize = quint64(folder.size()) - removedBytes;
    return expected;
}

void purgeSubsetOfCopy(const QByteArray &folder, const QList<MBoxEntry> &entries,
                       const QList<QByteArray> &rawMessages)
{
    const quint64 choice = fnv1a(folder);
    QList<bool> removed;
    QList<MBoxEntry> toRemove;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        removed.append(((choice >> (i % 64)) & 1) && isPurgeable(folder, entries[i]));
        if (removed.last())
            toRemove.append(entries[i]);
    }

    writeFile(workspace().copy, folder);
    MBox copy;
    FUZZ_CHECK(copy.load(workspace().copy));
    FUZZ_CHECK(copy.entries().size() == entries.size());
    FUZZ_CHECK(copy.purge(toRemove));
    FUZZ_CHECK(!copy.locked());

    const Expected expected = expectAfterPurge(folder, entries, rawMessages, removed);
    const QList<MBoxEntry> remaining = copy.entries();
    FUZZ_CHECK(remaining.size() == expected.offsets.size());
    for (qsizetype i = 0; i < remaining.size(); ++i) {
        FUZZ_CHECK(remaining[i].messageOffset() == expected.offsets[i]);
        FUZZ_CHECK(remaining[i].messageSize() == expected.entries[i].messageSize());
        FUZZ_CHECK(remaining[i].separatorSize() == expected.entries[i].separatorSize());
    }
    for (qsizetype i = 0; i < remaining.size(); ++i)
        FUZZ_CHECK(copy.readRawMessage(remaining[i]) == expected.rawMessages[i]);

    // The purged file lists the same entries when it is loaded afresh, unless
    // its last line is now a separator line: that one starts no entry.
    const QByteArray purged = readFile(workspace().copy);
    FUZZ_CHECK(quint64(purged.size()) == expected.fileSize);
    if (endsWithSeparatorLine(purged))
        return;
    MBox reloaded;
    if (!reloaded.load(workspace().copy)) {
        // Only text before the first separator line may be left, and no separator.
        FUZZ_CHECK(remaining.size() == 1 && !isPurgeable(purged, remaining.first()));
        return;
    }
    const QList<MBoxEntry> listed = reloaded.entries();
    FUZZ_CHECK(listed.size() == remaining.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        FUZZ_CHECK(listed[i].messageOffset() == remaining[i].messageOffset());
        FUZZ_CHECK(listed[i].messageSize() == remaining[i].messageSize());
        FUZZ_CHECK(listed[i].separatorSize() == remaining[i].separatorSize());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const QByteArray folder(reinterpret_cast<const char *>(data), qsizetype(size));
    writeFile(workspace().folder, folder);
    checkParallelScan(folder);

    MBox box;
    if (!box.load(workspace().folder))
        return 0;
    const QList<MBoxEntry> entries = box.entries();
    const QList<QByteArray> rawMessages = readEveryEntry(box, folder, entries);
    FUZZ_CHECK(readFile(workspace().folder) == folder);

    if (entries.size() <= maxEntriesToPurge)
        purgeSubsetOfCopy(folder, entries, rawMessages);
    return 0;
}
