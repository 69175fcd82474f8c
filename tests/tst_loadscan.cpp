#include "loading_p.h"
#include "parallelscan_p.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <random>

using Quillon::MBoxEntry;

namespace {

// An entry as plain numbers, so that the sizes take part in comparisons.
struct Entry
{
    quint64 offset;
    quint64 separatorSize;
    quint64 messageSize;

    friend bool operator==(const Entry &left, const Entry &right)
    {
        return left.offset == right.offset && left.separatorSize == right.separatorSize
            && left.messageSize == right.messageSize;
    }
};

struct Scan
{
    QList<Entry> entries;
    bool foundSeparator = false;
};

char *toString(const Scan &scan)
{
    QByteArray text = scan.foundSeparator ? "separator found:" : "no separator:";
    for (const Entry &entry : scan.entries)
        text += ' ' + QByteArray::number(entry.offset) + '/'
            + QByteArray::number(entry.separatorSize) + '/' + QByteArray::number(entry.messageSize);
    return qstrdup(text.constData());
}

bool operator==(const Scan &left, const Scan &right)
{
    return left.foundSeparator == right.foundSeparator && left.entries == right.entries;
}

bool isSeparatorByPattern(const QByteArray &line)
{
    static const QRegularExpression pattern(QStringLiteral("^From .*[0-9][0-9]:[0-9][0-9]"));
    return line.startsWith("From ") && pattern.match(QString::fromLatin1(line)).hasMatch();
}

// The scan as the format defines it: one readLine per line, every entry
// closed by the next separator line or the end of the text. A span too short
// for a separator line and two bytes gives size 0.
Scan scanLineByLine(const QByteArray &text)
{
    QBuffer device;
    device.setData(text);
    if (!device.open(QIODevice::ReadOnly))
        qFatal("cannot open a QBuffer");

    Scan scan;
    QByteArray lastSeparator;
    quint64 entryStart = 0;
    while (!device.atEnd()) {
        quint64 position = device.pos();
        const QByteArray line = device.readLine();
        const bool separator = isSeparatorByPattern(line);
        if (!separator && !(device.atEnd() && !lastSeparator.isEmpty()))
            continue;
        if (device.atEnd())
            position = device.pos();
        if (position != 0) {
            const quint64 overhead = entryStart + lastSeparator.size() + 2;
            scan.entries.append({entryStart, quint64(lastSeparator.size()),
                                 position > overhead ? position - overhead : 0});
        }
        if (separator)
            lastSeparator = line;
        entryStart = position;
    }
    scan.foundSeparator = !lastSeparator.isEmpty();
    return scan;
}

// Hands out at most a few bytes per read, as a pipe or a slow device may.
class TrickleBuffer : public QBuffer
{
public:
    explicit TrickleBuffer(qint64 chunkSize) : chunkSize(chunkSize) { }

    // Unbuffered, so that the short reads reach the scan instead of the device's own buffer.
    bool open(OpenMode mode) override { return QBuffer::open(mode | Unbuffered); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        return QBuffer::readData(data, qMin(maxSize, chunkSize));
    }

private:
    const qint64 chunkSize;
};

// Fails every read that would reach past a given position.
class FailingBuffer : public QBuffer
{
public:
    explicit FailingBuffer(qint64 failAt) : failAt(failAt) { }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (pos() + maxSize > failAt)
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const qint64 failAt;
};

Scan toScan(const Quillon::ScanResult &result)
{
    if (result.readError)
        qFatal("unexpected read error");
    Scan scan;
    scan.foundSeparator = result.foundSeparator;
    for (const MBoxEntry &entry : result.entries)
        scan.entries.append({entry.messageOffset(), entry.separatorSize(), entry.messageSize()});
    return scan;
}

Scan scanInBlocks(QBuffer &device, const QByteArray &text, qsizetype blockSize)
{
    device.setData(text);
    if (!device.open(QIODevice::ReadOnly))
        qFatal("cannot open a QBuffer");
    return toScan(Quillon::scanMboxEntries(device, blockSize));
}

// The serial scan and the parallel one of the same file, up to end.
struct ScanPair
{
    Scan serial;
    Scan parallel;
};

ScanPair scanBothWays(QFile &file, quint64 end, const Quillon::ParallelScanSettings &settings)
{
    ScanPair scans;
    if (!file.seek(0))
        qFatal("cannot seek the scanned file");
    scans.serial = toScan(Quillon::scanMboxEntries(file, settings.blockSize, end));
    scans.parallel = toScan(Quillon::scanMboxEntriesInParallel(file, end, settings));
    return scans;
}

// Deterministic mbox-like texts that mix every kind of line the scan must
// tell apart, with lengths around and far beyond the small block sizes.
class MboxTextGenerator
{
public:
    explicit MboxTextGenerator(quint32 seed) : random(seed) { }

    QByteArray text()
    {
        QByteArray result;
        const quint32 lineCount = below(40);
        for (quint32 i = 0; i < lineCount; ++i)
            result += line() + (below(4) == 0 ? "\r\n" : "\n");
        if (result.endsWith('\n') && below(3) == 0)
            result.chop(1);
        return result;
    }

private:
    quint32 below(quint32 bound) { return random() % bound; }

    QByteArray filler(quint32 length)
    {
        static const char pool[] = "abcXYZ019:: \0\r\xff\x80\t>";
        QByteArray result;
        result.reserve(length);
        for (quint32 i = 0; i < length; ++i)
            result += pool[below(sizeof pool - 1)];
        return result;
    }

    QByteArray time()
    {
        return QByteArray::number(10 + below(14)) + ":0" + QByteArray::number(below(10));
    }

    QByteArray line()
    {
        switch (below(10)) {
        case 0:
            return "From sender@example.org Mon Jan 1 " + time() + ":30 2001";
        case 1:
            return "From " + filler(below(30)) + ' ' + time() + filler(below(5));
        case 2:
            return "From here on " + filler(below(20)).replace(':', ';');
        case 3:
            return (below(2) == 0 ? ">From " : "from ") + filler(below(10)) + time();
        case 4:
            return QByteArray();
        case 5: {
            // Longer than the small blocks; one in three longer than 4096 as well.
            const quint32 length = below(3) == 0 ? 4000 + below(6000) : 20 + below(300);
            switch (below(3)) {
            case 0:
                return "From " + filler(length).replace(':', ';') + ' ' + time();
            case 1:
                return "From " + filler(length).replace(':', ';');
            default:
                return filler(length);
            }
        }
        default:
            return filler(below(80));
        }
    }

    std::mt19937 random;
};

constexpr qsizetype defaultBlockSize = 1024 * 1024;

QByteArray paddingLines(qsizetype length)
{
    QByteArray result(length, 'x');
    for (qsizetype i = 79; i < length; i += 80)
        result[i] = '\n';
    return result;
}

// Many messages of a few bytes each, so that most slices hold several
// separator lines, some one and some none: empty messages, separator lines in
// a row, short bodies.
QByteArray tinyMessages(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += "From t" + QByteArray::number(i % 7) + " 10:20\n";
        if (i % 5 != 0)
            text += QByteArray(i % 3, 'b') + '\n';
        if (i % 11 == 0)
            text += QByteArray(40 + i % 13, 'c') + "\n\n";
    }
    return text;
}

} // namespace

class tst_LoadScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockScanMatchesLineByLine_data();
    void blockScanMatchesLineByLine();
    void readErrorIsReported();
    void parallelScanMatchesSerial_data();
    void parallelScanMatchesSerial();
    void sliceBoundaryFallsOnEveryByte();
    void parallelScanOfLargeFolder();
};

void tst_LoadScan::blockScanMatchesLineByLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("blockSize");
    QTest::addColumn<qint64>("chunkSize"); // 0: whole reads

    const QByteArray separator = "From ada@example.org Mon Mar 02 09:15:00 2026\n";
    const QByteArray message = "Subject: x\n\nbody\n\n";
    const QList<QPair<const char *, QByteArray>> large = {
        {"separator across the default block",
         separator + message + paddingLines(defaultBlockSize - 20) + separator + message},
        {"From line longer than the default block",
         separator + message + "From " + QByteArray(defaultBlockSize + 100, 'y') + " 10:20\n"
             + message},
        {"body line longer than the default block",
         separator + QByteArray(defaultBlockSize * 2 + 3, 'z') + '\n' + separator},
    };

    const QList<qsizetype> blockSizes = {1, 16, 17, 64, 4096, defaultBlockSize};
    for (qsizetype blockSize : blockSizes) {
        for (quint32 seed = 0; seed < 300; ++seed) {
            QTest::addRow("block %lld, text %u", qlonglong(blockSize), seed)
                << MboxTextGenerator(seed).text() << blockSize << qint64(0);
        }
        for (const auto &[name, text] : large)
            QTest::addRow("block %lld, %s", qlonglong(blockSize), name)
                << text << blockSize << qint64(0);
    }
    // A "From " line longer than the block is judged as it passes: its time,
    // or a near miss, falls across every block boundary in turn.
    for (const qsizetype blockSize : {qsizetype(16), qsizetype(17)}) {
        for (qsizetype fill = 0; fill < 3 * blockSize; ++fill) {
            for (const char *time : {"10:20", "1:20 x", "10:2\n10:20"}) {
                QTest::addRow("block %lld, time after %lld bytes, %s", qlonglong(blockSize),
                              qlonglong(fill), time)
                    << separator + message + "From " + QByteArray(fill, 'y') + time + "\n" + message
                    << blockSize << qint64(0);
            }
        }
    }
    for (quint32 seed = 0; seed < 100; ++seed) {
        QTest::addRow("block 64, text %u, 7-byte reads", seed)
            << MboxTextGenerator(seed).text() << qsizetype(64) << qint64(7);
    }
}

void tst_LoadScan::blockScanMatchesLineByLine()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, blockSize);
    QFETCH(qint64, chunkSize);

    QBuffer wholeReads;
    TrickleBuffer trickle(chunkSize);
    QBuffer &device = chunkSize == 0 ? wholeReads : trickle;

    QCOMPARE(scanInBlocks(device, text, blockSize), scanLineByLine(text));
}

void tst_LoadScan::readErrorIsReported()
{
    const QByteArray text = "From a 10:20\nbody\n\n" + paddingLines(1000) + "From b 10:20\nx\n";
    FailingBuffer device(500);
    device.setData(text);
    QVERIFY(device.open(QIODevice::ReadOnly));

    QVERIFY(Quillon::scanMboxEntries(device, 64).readError);
}

void tst_LoadScan::parallelScanMatchesSerial_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("blockSize");

    for (const qsizetype blockSize : {qsizetype(16), qsizetype(4096)}) {
        for (quint32 seed = 0; seed < 200; ++seed) {
            QTest::addRow("block %lld, texts %u", qlonglong(blockSize), seed)
                << MboxTextGenerator(seed).text() + MboxTextGenerator(seed + 1000).text()
                    + MboxTextGenerator(seed + 2000).text()
                << blockSize;
        }
        QTest::addRow("block %lld, tiny messages", qlonglong(blockSize))
            << tinyMessages(3000) << blockSize;
    }
}

// Slices of many sizes on three threads, and scans that stop short of the
// file's end or are told to go past it (the file turns out shorter).
void tst_LoadScan::parallelScanMatchesSerial()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, blockSize);

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(text), text.size());
    QVERIFY(file.flush());

    const quint64 size = quint64(text.size());
    const QList<quint64> ends = {size, size / 2, size > 0 ? size - 1 : 0, size + 10};
    const QList<quint64> sliceSizes = {1, 2, 3, 5, 16, 17, 64, 257, 4097, size / 3 + 1};
    for (const quint64 end : ends) {
        for (const quint64 sliceSize : sliceSizes) {
            const ScanPair scans = scanBothWays(file, end, {3, sliceSize, blockSize});
            if (!(scans.parallel == scans.serial))
                qWarning("end %llu, slices of %llu", end, sliceSize);
            QCOMPARE(scans.parallel, scans.serial);
        }
    }
}

// A folder with CR LF lines, a "From " line without a time, a separator
// line as its first and its last line, and a line longer than the blocks:
// every byte is a slice's first byte in turn.
void tst_LoadScan::sliceBoundaryFallsOnEveryByte()
{
    const QByteArray text
        = "From a@example.org Mon Jan 1 10:20:30 2001\r\nSubject: a\r\n\r\nbody\r\n\r\n"
          "From here on without a time\n\n"
          "From b "
        + QByteArray(70, 'y')
        + " 11:22\nshort\n\n"
          "From c 12:34\n\n"
          "From d 12:35\n";
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(text), text.size());
    QVERIFY(file.flush());

    for (const qsizetype blockSize : {qsizetype(16), qsizetype(4096)}) {
        for (quint64 sliceSize = 1; sliceSize <= quint64(text.size()); ++sliceSize) {
            for (const int threads : {1, 4}) {
                const ScanPair scans
                    = scanBothWays(file, quint64(text.size()), {threads, sliceSize, blockSize});
                if (!(scans.parallel == scans.serial))
                    qWarning("slices of %llu, blocks of %lld", sliceSize, qlonglong(blockSize));
                QCOMPARE(scans.parallel, scans.serial);
            }
        }
    }
}

// A folder above the threshold takes the settings load() uses: the default
// slice and block sizes, as many threads as the machine has.
void tst_LoadScan::parallelScanOfLargeFolder()
{
    const QByteArray separator = "From ada@example.org Mon Mar 02 09:15:00 2026\n";
    QByteArray text;
    for (int i = 0; quint64(text.size()) < Quillon::parallelScanThreshold + 1000; ++i)
        text += separator + "Subject: " + QByteArray::number(i) + "\n\n"
            + paddingLines(4000 + (i * 7919) % 50000) + "\n\n";
    text += "From " + QByteArray(3 * defaultBlockSize, 'y') + " 10:20\n" + "tail\n";

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(text), text.size());
    QVERIFY(file.flush());
    const Quillon::ParallelScanSettings settings
        = Quillon::parallelScanSettingsFor(quint64(text.size()));
    if (settings.threadCount < 2)
        QSKIP("one core: the scan runs on one thread");
    const ScanPair scans = scanBothWays(file, quint64(text.size()), settings);
    QVERIFY(scans.serial.entries.size() > 1000);
    QCOMPARE(scans.parallel, scans.serial);
}

QTEST_APPLESS_MAIN(tst_LoadScan)

#include "tst_loadscan.moc"
