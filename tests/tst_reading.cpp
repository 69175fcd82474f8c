/*
 * Checks what MBox returns for the messages of an mbox file (raw text, header block, parsed
 * message) and which errors, debug messages and lock a read leaves behind. A test builds the
 * file's bytes from the separator lines below, has writeFolder() store them under a fresh name,
 * loads that path into an MBox of its own and reads through the entries found or through an
 * MBoxEntry made from an offset. One test reads without loading first. Most expected texts are
 * written out in full; the last test instead compares two ways of reading the same message.
 */
#include "logcapture.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillon;

namespace {

// Each of the three lines is 44 bytes long, line feed included, which the offsets used further
// down rely on. The time of day matters: a From line without one does not end a message.
const QByteArray sep1 = "From a@example.org Mon Jan 05 10:00:00 2026\n";
const QByteArray sep2 = "From b@example.org Tue Jan 06 11:30:00 2026\n";
const QByteArray sep3 = "From c@example.org Wed Jan 07 12:45:00 2026\n";

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, and init()
// before each of these runs.
class tst_Reading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readRawMessage_data();
    void readRawMessage();
    void unquotedResultHasTheUnquotedLength();
    void defaultEntryReadsTheFirstMessage();
    void offsetInsideAMessage();
    void emptyMessage();
    void readMessageHeaders_data();
    void readMessageHeaders();
    void headersOfAnOffsetInsideAMessage();
    void readMessageParses();
    void readMessageTurnsCrLfIntoLf();
    void callersLockIsKept_data();
    void callersLockIsKept();
    void unlockTimeoutKeepsTheLockAfterARawRead();
    void noTimeoutUnlocksAtOnce();
    void headersAndFailuresUnlockAtOnce();
    void unloadedMailboxReadsNothing();
    void trustedEntriesMatchTheSearch_data();
    void trustedEntriesMatchTheSearch();

private:
    QString writeFolder(const QByteArray &bytes);
    // One directory serves the whole test object and is removed with it, so files of earlier tests
    // are still there when later ones run.
    QTemporaryDir dir;
    // Goes up with each file written (box1, box2, ...), so that no test loads or overwrites the
    // folder of another.
    int fileCount = 0;
};

void tst_Reading::init()
{
    QVERIFY(dir.isValid());
}

// Returns the path of a new file holding exactly these bytes. The QFile is closed when the
// function is left, so the content is complete before the caller loads it.
QString tst_Reading::writeFolder(const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("box%1").arg(++fileCount));
    QFile file(path);
    // QVERIFY returns without a value and cannot be used in a function that returns a QString, so
    // a failed or short write ends the process here.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_Reading::readRawMessage_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray message = "Subject: a\n\nbody\n";
    // The empty line before the next separator belongs to the folder, not to the message:
    // "body\n\n" in the file comes back as "body\n".
    QTest::newRow("followed by another") << sep1 + message + "\n" + sep2 + "x\n\n" << 0 << message;
    QTest::newRow("last in file") << sep2 + "x\n\n" + sep1 + message + "\n" << 1 << message;
    // One '>' is taken off each quoted line, so ">>From there" keeps one and becomes ">From
    // there".
    QTest::newRow("quoted lines come back unquoted")
        << sep1 + "Subject: a\n\n>From here\n>>From there\n\n"
        << 0 << QByteArray("Subject: a\n\nFrom here\n>From there\n");
    // With no empty line to drop, the line feed of the last line itself goes: "last line\n" comes
    // back as "last line".
    QTest::newRow("next separator without empty line") << sep1 + "Subject: a\n\nlast line\n" + sep2
            + "x\n\n" << 0 << QByteArray("Subject: a\n\nlast line");
    QTest::newRow("no final line feed")
        << sep1 + "Subject: a\n\nno end" << 0 << QByteArray("Subject: a\n\nno end");
    // The time 10:20 makes this body line a separator. The empty line after the header is then the
    // one dropped before it, which leaves "Subject: a\n".
    QTest::newRow("unquoted From line with a time ends the message") << sep1
            + "Subject: a\n\nFrom me at 10:20 hello\nrest\n\n" << 0 << QByteArray("Subject: a\n");
    QTest::newRow("From line without a time does not")
        << sep1 + "Subject: a\n\nFrom me, hello\nrest\n\n"
        << 0 << QByteArray("Subject: a\n\nFrom me, hello\nrest\n");
    // In a CR LF folder the closing empty line is two bytes and goes as a pair, while the CR LF
    // that ends "body" stays.
    QTest::newRow("crlf folder, closing empty line dropped")
        << sep1 + "Subject: a\r\n\r\nbody\r\n\r\n" + sep2 + "x\r\n\r\n"
        << 0 << QByteArray("Subject: a\r\n\r\nbody\r\n");
    QTest::newRow("crlf folder, last message")
        << sep2 + "x\r\n\r\n" + sep1 + "Subject: a\r\n\r\nbody\r\n\r\n"
        << 1 << QByteArray("Subject: a\r\n\r\nbody\r\n");
    // The CR here follows "x" and does not form an empty line with its line feed, so the line feed
    // alone is dropped.
    QTest::newRow("a CR inside the last line stays") << sep1 + "Subject: a\n\nx\r\n"
                                                     << 0 << QByteArray("Subject: a\n\nx\r");
    QTest::newRow("separator line at the end of the file is not part of the message")
        << sep1 + "Subject: a\n\nbody\n\n" + sep2.chopped(1) << 0 << message;

    // Lines longer than any look-ahead or first read: judged as they come in.
    const QByteArray longFill(200 * 1024, 'y');
    QTest::newRow("separator line longer than the look-ahead ends the message") << sep1 + message
            + "\n" + "From " + longFill + " 10:20\n" + message + "\n" << 0 << message;
    QTest::newRow("message after a separator line longer than the look-ahead") << sep1 + message
            + "\n" + "From " + longFill + " 10:20\n" + message + "\n" << 1 << message;
    QTest::newRow("long From line without a time stays in the message")
        << sep1 + "Subject: a\n\nFrom " + longFill + "\nrest\n\n" + sep2 + "x\n\n"
        << 0 << "Subject: a\n\nFrom " + longFill + "\nrest\n";
}

void tst_Reading::readRawMessage()
{
    QFETCH(QByteArray, folder);
    QFETCH(int, index);
    QFETCH(QByteArray, expected);

    MBox box;
    QVERIFY(box.load(writeFolder(folder)));
    // Without this check, a load that finds too few messages would make at() go out of range and
    // end the whole test program.
    QVERIFY(index < box.entries().size());
    QCOMPARE(box.readRawMessage(box.entries().at(index)), expected);
    QVERIFY(!box.locked());
}

void tst_Reading::unquotedResultHasTheUnquotedLength()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "a\n>From b\n>From c\n\n")));
    const QByteArray raw = box.readRawMessage(box.entries().first());
    QCOMPARE(raw, QByteArray("a\nFrom b\nFrom c\n"));
    // Unquoting shrinks 18 bytes to 16. QCOMPARE above looks at those 16 alone; this checks that a
    // terminating zero follows them directly, with no leftover of the longer text for code that
    // reads the data as a C string.
    QCOMPARE(qstrlen(raw.constData()), size_t(raw.size()));
}

// An MBoxEntry made without arguments acts as one for offset 0.
void tst_Reading::defaultEntryReadsTheFirstMessage()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "first\n\n" + sep2 + "second\n\n")));
    QCOMPARE(box.readRawMessage(MBoxEntry()), QByteArray("first\n"));
}

void tst_Reading::offsetInsideAMessage()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "Subject: a\n\nbody\n\n")));
    // Offset 44, the first byte after the separator line: a raw read needs a separator line at the
    // offset and finds "Subject: a" there.
    const quint64 inside = quint64(sep1.size());
    LogCapture debug;
    QVERIFY(box.readRawMessage(MBoxEntry(inside)).isEmpty());
    QCOMPARE(debug.messages,
             QStringList(QStringLiteral("[MBox::readEntry] Invalid entry at: %1").arg(inside)));
    QCOMPARE(box.error(), MBox::InvalidEntryError);
    QVERIFY(box.readMessage(MBoxEntry(inside)) == nullptr);
    QVERIFY(!box.locked());
}

// Two separator lines in a row make a valid entry with no text. The result is empty or null as for
// an invalid entry, and the missing debug message tells the two apart.
void tst_Reading::emptyMessage()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + sep2 + "x\n\n")));
    LogCapture debug;
    QVERIFY(box.readRawMessage(box.entries().first()).isEmpty());
    QVERIFY(box.readMessage(box.entries().first()) == nullptr);
    QVERIFY(debug.messages.isEmpty());
}

// Unlike a raw read, the header block starts with the separator line. It runs up to the empty
// line, the next separator or the end of the data, and its line ends stay as they are in the file.
void tst_Reading::readMessageHeaders_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ends at the empty line") << sep1 + "Subject: a\nTo: b\n\nbody\n\n"
                                            << sep1 + "Subject: a\nTo: b\n";
    QTest::newRow("crlf empty line ends it too") << sep1 + "Subject: a\r\nTo: b\r\n\r\nbody\r\n\r\n"
            + sep2 + "x\r\n\r\n" << sep1 + "Subject: a\r\nTo: b\r\n";
    QTest::newRow("next separator ends it") << sep1 + "Subject: a\n" + sep2 + "Subject: b\n\n"
                                            << sep1 + "Subject: a\n";
    QTest::newRow("last line of the data is kept")
        << sep1 + "Subject: a\nTo: b" << sep1 + "Subject: a\nTo: b";
    QTest::newRow("no quoting undone") << sep1 + ">From x\nSubject: a\n\n"
                                       << sep1 + ">From x\nSubject: a\n";
    QTest::newRow("separator alone at the end") << sep1.chopped(1) << sep1.chopped(1);
    // The empty-line test applies to the first line as well.
    QTest::newRow("first line empty") << "\n" + sep1 + "Subject: a\n\n" << QByteArray();
    // The first entry starts at the empty line here, not at sep1: a read from sep1 would return
    // the separator and the Subject line.
    QTest::newRow("first line CR LF") << "\r\n" + sep1 + "Subject: a\n\n" << QByteArray();
    // The Subject value is 102400 bytes long; "To: b" after it shows that reading goes on until
    // the empty line is found.
    QTest::newRow("header block longer than the first reads")
        << sep1 + "Subject: " + QByteArray(100 * 1024, 'a') + "\nTo: b\n\nbody\n\n"
        << sep1 + "Subject: " + QByteArray(100 * 1024, 'a') + "\nTo: b\n";
}

void tst_Reading::readMessageHeaders()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, expected);

    MBox box;
    QVERIFY(box.load(writeFolder(folder)));
    QCOMPARE(box.readMessageHeaders(box.entries().first()), expected);
    QVERIFY(!box.locked());
}

// Reading headers does not ask for a separator line at the offset, as readRawMessage() does: from
// offset 44 it returns the lines up to the empty one and reports nothing.
void tst_Reading::headersOfAnOffsetInsideAMessage()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "Subject: a\nTo: b\n\nbody\n\n")));
    LogCapture debug;
    QCOMPARE(box.readMessageHeaders(MBoxEntry(quint64(sep1.size()))),
             QByteArray("Subject: a\nTo: b\n"));
    QVERIFY(debug.messages.isEmpty());
}

void tst_Reading::readMessageParses()
{
    MBox box;
    QVERIFY(
        box.load(writeFolder(sep1 + "From: Ann <ann@example.org>\nSubject: hello\n\nbody\n\n")));
    const std::unique_ptr<Vellum::Message> message = box.readMessage(box.entries().first());
    QVERIFY(message);
    const Vellum::Headers::From *from = message->from(Vellum::Headers::DontCreate);
    QVERIFY(from);
    QCOMPARE(from->addresses(), QList<QByteArray> {"ann@example.org"});
    // The folder's closing empty line is left out of the parsed body too.
    QCOMPARE(message->body(), QByteArray("body\n"));
}

void tst_Reading::readMessageTurnsCrLfIntoLf()
{
    MBox box;
    // Of the five CR LF pairs, four come back as line feeds; the fifth is the closing empty line
    // and not part of the message.
    QVERIFY(box.load(writeFolder(sep1 + "Subject: a\r\n\r\nline 1\r\nline 2\r\n\r\n")));
    const std::unique_ptr<Vellum::Message> message = box.readMessage(box.entries().first());
    QVERIFY(message);
    QCOMPARE(message->encodedContent(Vellum::NewlineLF),
             QByteArray("Subject: a\n\nline 1\nline 2\n"));
}

void tst_Reading::callersLockIsKept_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::newRow("successful read") << quint64(0);
    // Offset 3 is the "m" of "From" in the separator line, where no entry starts, so the raw read
    // and the parse fail.
    QTest::newRow("failed read") << quint64(3);
}

// A read gives back only a lock it took itself. Whether it succeeds or fails, a lock the caller
// took before stays until the caller's own unlock().
void tst_Reading::callersLockIsKept()
{
    QFETCH(quint64, offset);
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "Subject: a\n\nbody\n\n")));
    QVERIFY(box.lock());
    box.readRawMessage(MBoxEntry(offset));
    QVERIFY(box.locked());
    box.readMessageHeaders(MBoxEntry(offset));
    QVERIFY(box.locked());
    box.readMessage(MBoxEntry(offset));
    QVERIFY(box.locked());
    // The file stays open under the lock: a second read still works.
    QCOMPARE(box.readRawMessage(MBoxEntry(0)), QByteArray("Subject: a\n\nbody\n"));
    QVERIFY(box.unlock());
}

void tst_Reading::unlockTimeoutKeepsTheLockAfterARawRead()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "one\n\n" + sep2 + "two\n\n")));
    box.setUnlockTimeout(100);
    QCOMPARE(box.readRawMessage(box.entries().at(0)), QByteArray("one\n"));
    QVERIFY(box.locked());
    QCOMPARE(box.readRawMessage(box.entries().at(1)), QByteArray("two\n"));
    QVERIFY(box.locked());
    // Waiting this way processes events, so that a delayed unlock can take place; 2000 ms leaves a
    // slow machine ample time.
    QTRY_VERIFY_WITH_TIMEOUT(!box.locked(), 2000);
}

void tst_Reading::noTimeoutUnlocksAtOnce()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "one\n\n")));
    box.setUnlockTimeout(0);
    QCOMPARE(box.readRawMessage(box.entries().first()), QByteArray("one\n"));
    QVERIFY(!box.locked());
}

void tst_Reading::headersAndFailuresUnlockAtOnce()
{
    MBox box;
    QVERIFY(box.load(writeFolder(sep1 + "one\n\n")));
    // With a timeout this long, a lock kept for later use would still be held at the checks below.
    // That it is gone shows that it was given back at once.
    box.setUnlockTimeout(5000);
    QVERIFY(!box.readMessageHeaders(box.entries().first()).isEmpty());
    QVERIFY(!box.locked());
    QVERIFY(box.readRawMessage(MBoxEntry(2)).isEmpty());
    QVERIFY(!box.locked());
}

void tst_Reading::unloadedMailboxReadsNothing()
{
    MBox box;
    LogCapture debug;
    QVERIFY(box.readRawMessage(MBoxEntry()).isEmpty());
    // Checked before the header read, because the two differ: the raw read returns empty without a
    // message, the header read reports the failed lock.
    QVERIFY(debug.messages.isEmpty());
    QVERIFY(box.readMessageHeaders(MBoxEntry()).isEmpty());
    QCOMPARE(debug.messages, QStringList(QStringLiteral("Failed to lock")));
    QCOMPARE(box.error(), MBox::NoFolderError);
}

void tst_Reading::trustedEntriesMatchTheSearch_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("changed"); // written over the folder after the load; empty: none

    const QByteArray m1 = sep1 + "Subject: a\n\nfirst\n>From quoted\n\n";
    const QByteArray m2 = sep2 + "Subject: b\n\nsecond\nwith two lines\n\n";
    const QByteArray m3 = sep3 + "Subject: c\n\nthird\n\n";
    const QByteArray folder = m1 + m2 + m3;
    QTest::newRow("as loaded") << folder << QByteArray();
    QTest::newRow("a separator line as the last line") << m1 + m2 + sep3 << QByteArray();
    QTest::newRow("a separator line as the last line, no line feed")
        << m1 + m2 + sep3.chopped(1) << QByteArray();
    QTest::newRow("CR LF lines") << QByteArray(folder).replace("\n", "\r\n") << QByteArray();
    QTest::newRow("no final line feed") << folder.chopped(2) << QByteArray();
    // The first message takes 76 bytes as loaded. Five more move the second separator from offset
    // 76 to 81, so the end noted for the first message and the offsets of the later entries no
    // longer fit.
    QTest::newRow("a message grew")
        << folder << QByteArray(folder).replace("first\n", "first\nmore\n");
    QTest::newRow("a message shrank")
        << folder << QByteArray(folder).replace("with two lines\n", "");
    // The third message used to end with the file. A line feed, not a separator, now stands at
    // that place, so the message goes on to the appended separator.
    QTest::newRow("another program appended")
        << folder << folder + "\n" + sep1 + "Subject: d\n\nfourth\n\n";
    // Seven bytes are just "third\n\n": the third message keeps its header, and its noted end lies
    // beyond the end of the file.
    QTest::newRow("cut short") << folder << folder.chopped(7);
    const QByteArray longSep2
        = "From " + QByteArray(400, 'b') + "@example.org Tue Jan 06 11:30:00 2026\n";
    QTest::newRow("a separator line longer than a look at the next line")
        << QByteArray(folder).replace(sep2, longSep2) << QByteArray();
    // Offset 76 still starts a separator line, but one of 45 bytes: the second message now begins
    // at 121 instead of 120, and what follows moves by one byte as well.
    QTest::newRow("a separator line grew")
        << folder
        << QByteArray(folder).replace(sep2, "From bb@example.org Tue Jan 06 11:30:00 2026\n");
    // The second entry's separator is now followed directly by another one, so a search finds that
    // message empty although the loader saw text there.
    QTest::newRow("a message's first line became a separator line")
        << folder << QByteArray(folder).replace("Subject: b\n", sep1);
}

// A read trusts where the loader saw the message end only where a separator
// line or the end of the file is still there: it gives what the search
// from the offset alone gives, which an entry without sizes makes.
void tst_Reading::trustedEntriesMatchTheSearch()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, changed);

    const QString path = writeFolder(folder);
    MBox box;
    QVERIFY(box.load(path));
    // The file is rewritten after the load, so the entries keep the offsets and sizes of the old
    // content. The block closes the file before the reads below.
    if (!changed.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(changed), changed.size());
    }
    const QList<MBoxEntry> entries = box.entries();
    QVERIFY(!entries.isEmpty());
    QVERIFY(box.lock());
    for (const MBoxEntry &entry : entries)
        QCOMPARE(box.readRawMessage(entry), box.readRawMessage(MBoxEntry(entry.messageOffset())));
    QVERIFY(box.unlock());
    // The comparison above would also pass if both reads were wrong in the same way. In unchanged
    // folders without CR the first message is known, so its text is checked directly.
    if (changed.isEmpty() && !folder.contains('\r'))
        QVERIFY(
            box.readRawMessage(entries.first()).startsWith("Subject: a\n\nfirst\nFrom quoted\n"));
}

// Creates a QCoreApplication, which event processing needs, but no GUI. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Reading)
#include "tst_reading.moc"
