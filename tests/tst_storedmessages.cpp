// Messages as a folder stores them: read and appended byte for byte.

#include "logcapture.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillon;

namespace {

const QByteArray sepA = "From ann@example.org Mon Jan 05 10:00:00 2026\n";
const QByteArray sepB = "From bob@example.org Tue Jan 06 11:30:00 2026\n";
const QByteArray textB = "Subject: b\n\nB\n";
const QByteArray messageB = sepB + textB;

bool appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

class tst_StoredMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void copiesByteForByte_data();
    void copiesByteForByte();
    void copiesSeveralAfterTheTargetsMessages();
    void refusesWhatIsNotOneMessage_data();
    void refusesWhatIsNotOneMessage();
    void readsOnlyWhatTheLoadSaw_data();
    void readsOnlyWhatTheLoadSaw();
    void readFailures_data();
    void readFailures();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_StoredMessages::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The first message of a folder of another program, and the folder a copy
// of it alone makes, as this library writes it: the stored bytes, then the
// empty line that ends a message.
void tst_StoredMessages::copiesByteForByte_data()
{
    QTest::addColumn<QByteArray>("source"); // a folder whose first message is copied
    QTest::addColumn<QByteArray>("stored"); // what readStoredMessage() gives for it
    QTest::addColumn<QByteArray>("copy"); // the new folder that the copy makes
    QTest::addColumn<QByteArray>("readBack"); // what readStoredMessage() gives for it there

    const QByteArray text = "Subject: a\n\nbody\n";
    const QByteArray own = sepA + text;
    QTest::newRow("the library's own layout") << own + '\n' + messageB << own << own + '\n' << own;
    const QByteArray crlf = QByteArray(own).replace("\n", "\r\n");
    QTest::newRow("CR LF lines") << crlf + "\r\n" + QByteArray(messageB).replace("\n", "\r\n")
                                 << crlf << crlf + '\n'
                                 << crlf;
    const QByteArray quoted = sepA
        + "Subject: quoted\n\n>From here\n>>From there\nFrom nowhere, no time\n>From 10:00\n";
    QTest::newRow("quoted lines and a From line without a time") << quoted + '\n'
            + messageB << quoted << quoted + '\n' << quoted;
    const QByteArray otherShape = "From MAILER-DAEMON Tue, 3 Mar 2026 09:15:00 +0100 remote\n"
                                  "Subject: shape\n\nx\n";
    QTest::newRow("a separator line of another shape")
        << otherShape + '\n' + messageB << otherShape << otherShape + '\n'
        << otherShape;
    QTest::newRow("empty lines at the end of the text") << own + "\n\n\n"
            + messageB << own + "\n\n" << own + "\n\n\n" << own + "\n\n";
    QTest::newRow("an empty text") << sepA + '\n' + messageB << sepA << sepA + '\n' << sepA;
    // A last line without its line feed gets one, and the empty line after
    // it, as with appendMessage(): from then on the copy is exact.
    const QByteArray noLineFeed = sepA + "Subject: a\n\nno line feed";
    QTest::newRow("no final line feed") << noLineFeed << noLineFeed << noLineFeed + "\n\n"
                                        << noLineFeed + '\n';
    QTest::newRow("no empty line before the next message") << own
            + messageB << own.chopped(1) << own + '\n' << own;
    QTest::newRow("a separator line alone at the end, without a line feed")
        << sepA.chopped(1) << sepA.chopped(1) << sepA + '\n'
        << sepA;
}

// readStoredMessage() gives the bytes as stored; appendStoredMessage() and
// save() put them into another folder unchanged, where its entry names
// them, and from that folder they copy on into a third one byte for byte.
void tst_StoredMessages::copiesByteForByte()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, copy);
    QFETCH(QByteArray, readBack);
    QVERIFY(writeBytes(path("source"), source));

    MBox from;
    QVERIFY(from.load(path("source")));
    QCOMPARE(from.readStoredMessage(from.entries().value(0)), stored);
    QCOMPARE(from.error(), MBox::NoError);

    MBox to;
    QVERIFY(to.load(path("copy")));
    const MBoxEntry pending = to.appendStoredMessage(stored);
    QCOMPARE(to.error(), MBox::NoError);
    QCOMPARE(pending.isValid(), readBack.size() > qsizetype(pending.separatorSize()));
    QCOMPARE(to.readStoredMessage(pending), readBack);
    QVERIFY(to.save());
    QCOMPARE(fileBytes(path("copy")), copy);
    QCOMPARE(to.readStoredMessage(pending), readBack);

    MBox copied;
    QVERIFY(copied.load(path("copy")));
    QCOMPARE(copied.entries().size(), 1);
    const MBoxEntry loaded = copied.entries().constFirst();
    QCOMPARE(loaded.messageOffset(), pending.messageOffset());
    QCOMPARE(loaded.separatorSize(), pending.separatorSize());
    QCOMPARE(copied.readStoredMessage(loaded), readBack);
    MBox third;
    QVERIFY(third.load(path("third")));
    third.appendStoredMessage(readBack);
    QCOMPARE(third.error(), MBox::NoError);
    QVERIFY(third.save());
    QCOMPARE(fileBytes(path("third")), copy);
}

// Several messages in one save land after the target's own with one line
// feed before the first, as appendMessage()'s do, and with nothing between
// them; their entries, a message of appendMessage() among them, name them
// there, and a load finds them where the entries say.
void tst_StoredMessages::copiesSeveralAfterTheTargetsMessages()
{
    const QByteArray crlf = QByteArray(sepA + "Subject: a\n\n>From a\n").replace("\n", "\r\n");
    const QByteArray noLineFeed = sepA + "Subject: c\n\nc";
    QVERIFY(writeBytes(path("source"), crlf + "\r\n" + messageB + '\n' + noLineFeed));
    const QByteArray targetBefore = sepB + "Subject: old\n\nold\n\n";
    QVERIFY(writeBytes(path("target"), targetBefore));

    MBox from;
    QVERIFY(from.load(path("source")));
    QCOMPARE(from.entries().size(), 3);
    MBox to;
    QVERIFY(to.load(path("target")));
    QList<MBoxEntry> pending;
    for (const MBoxEntry &entry : from.entries())
        pending.append(to.appendStoredMessage(from.readStoredMessage(entry)));
    pending.append(to.appendMessage(makeMessage("From: dan@example.com\nSubject: d\n\nd\n")));
    QVERIFY(to.save());

    const QByteArray appendedByMessage = "From dan@example.com ";
    const QByteArray after = fileBytes(path("target"));
    QVERIFY(after.startsWith(targetBefore + '\n' + crlf + '\n' + messageB + '\n' + noLineFeed
                             + "\n\n" + appendedByMessage));
    MBox reloaded;
    QVERIFY(reloaded.load(path("target")));
    const QList<MBoxEntry> loaded = reloaded.entries();
    QCOMPARE(loaded.size(), 5);
    for (qsizetype i = 0; i < pending.size(); ++i) {
        QCOMPARE(loaded.at(i + 1).messageOffset(), pending.at(i).messageOffset());
        QCOMPARE(reloaded.readStoredMessage(loaded.at(i + 1)), to.readStoredMessage(pending.at(i)));
    }
    QCOMPARE(reloaded.readStoredMessage(loaded.at(1)), crlf);
    QCOMPARE(reloaded.readStoredMessage(loaded.at(2)), messageB);
}

void tst_StoredMessages::refusesWhatIsNotOneMessage_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");

    const int notStored = MBox::NotStoredMessageError;
    const QString noSeparator = QStringLiteral("it does not begin with a separator line");
    const auto secondAt = [](int line) {
        return QStringLiteral("line %1 is a separator line: more than one message").arg(line);
    };
    const QByteArray text = "Subject: a\n\nbody\n";
    QTest::newRow("no bytes") << QByteArray() << int(MBox::EmptyMessageError) << QString();
    QTest::newRow("a message without a separator line")
        << "From: ann@example.org\n" + text << notStored << noSeparator;
    QTest::newRow("an empty line before the separator line")
        << '\n' + sepA + text << notStored << noSeparator;
    QTest::newRow("a From line without a time first")
        << "From ann@example.org\n" + text << notStored << noSeparator;
    QTest::newRow("two messages in one")
        << sepA + text + '\n' + messageB << notStored << secondAt(6);
    QTest::newRow("an unquoted separator line in the text") << sepA + "Subject: a\n\n" + sepB
            + "body\n" << notStored << secondAt(4);
    QTest::newRow("a separator line last, without a line feed")
        << sepA + text + sepB.chopped(1) << notStored << secondAt(5);
}

// Bytes that are not one message are refused as a whole: nothing is
// pending, and the save that follows writes nothing.
void tst_StoredMessages::refusesWhatIsNotOneMessage()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, error);
    QFETCH(QString, detail);
    const QByteArray before = sepB + textB + '\n';
    QVERIFY(writeBytes(path("box"), before));

    MBox box;
    QVERIFY(box.load(path("box")));
    LogCapture log;
    const MBoxEntry entry = box.appendStoredMessage(stored);
    QVERIFY(!entry.isValid());
    QCOMPARE(int(box.error()), error);
    if (!detail.isEmpty())
        QVERIFY2(box.errorString().endsWith(detail), qPrintable(box.errorString()));
    QVERIFY(!log.messages.isEmpty());
    QCOMPARE(box.entries().size(), 1);
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")), before);
}

void tst_StoredMessages::readsOnlyWhatTheLoadSaw_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("appended"); // by another program after the load

    const QByteArray folder = sepA + "Subject: a\n\na\n\n" + messageB + '\n';
    QTest::newRow("a message after an empty line")
        << folder
        << QByteArray("\nFrom carol@example.org Wed Jan 07 12:00:00 2026\nSubject: c\n\nc\n\n");
    QTest::newRow("lines without a separator line") << folder << QByteArray("more text\n\n");
    QTest::newRow("a separator line half written")
        << folder << QByteArray("From carol@example.org Wed Jan 0");
    QTest::newRow("the rest of a last line without a line feed")
        << folder.chopped(2) << QByteArray(" and more\nFrom carol@example.org Wed Jan 0");
}

// What another program appends after the load is never read as a part of
// the last message, whatever it is; the next load sees it.
void tst_StoredMessages::readsOnlyWhatTheLoadSaw()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, appended);
    QVERIFY(writeBytes(path("box"), folder));

    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry last = box.entries().constLast();
    const QByteArray stored = box.readStoredMessage(last);
    QVERIFY(stored.startsWith(sepB));
    QVERIFY(appendBytes(path("box"), appended));
    QCOMPARE(box.readStoredMessage(last), stored);
    QVERIFY(box.lock());
    QCOMPARE(box.readStoredMessage(last), stored);
    QVERIFY(box.unlock());

    MBox later;
    QVERIFY(later.load(path("box")));
    QVERIFY(later.readStoredMessage(later.entries().constLast()) != stored);
}

void tst_StoredMessages::readFailures_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<int>("entryIndex"); // -1: an offset past the folder and its pending messages
    QTest::addColumn<qint64>("cutTo"); // the file cut after the load; -1: not
    QTest::addColumn<int>("error");

    const QByteArray folder = sepA + "Subject: a\n\na\n\n" + messageB + '\n';
    QTest::newRow("text before the first separator line")
        << "preamble\n\n" + folder << 0 << qint64(-1) << int(MBox::InvalidEntryError);
    QTest::newRow("past the end") << folder << -1 << qint64(-1) << int(MBox::InvalidEntryError);
    QTest::newRow("cut inside the last message")
        << folder << 1 << qint64(folder.size() - 4) << int(MBox::ReadError);
    QTest::newRow("cut inside its separator line")
        << folder << 1 << qint64(folder.size() - messageB.size() + 10) << int(MBox::ReadError);
}

// A read that cannot give the whole message as the load saw it gives
// nothing, never a shorter message.
void tst_StoredMessages::readFailures()
{
    QFETCH(QByteArray, folder);
    QFETCH(int, entryIndex);
    QFETCH(qint64, cutTo);
    QFETCH(int, error);
    QVERIFY(writeBytes(path("box"), folder));

    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry entry
        = entryIndex >= 0 ? box.entries().value(entryIndex) : MBoxEntry(quint64(folder.size()));
    if (cutTo >= 0)
        QVERIFY(QFile::resize(path("box"), cutTo));
    QCOMPARE(box.readStoredMessage(entry), QByteArray());
    QCOMPARE(int(box.error()), error);
}

QTEST_GUILESS_MAIN(tst_StoredMessages)
#include "tst_storedmessages.moc"
