/*
 * Starts two child processes that append to the same mbox folder while an external program does
 * the locking, then loads the result here and checks it message by message. The data rows pair a
 * lock type with the executable it needs, and a row is skipped where that executable is not
 * installed. The children get the folder, lock type, writer name and counts on their command line
 * and answer only through their exit status.
 */
#include <quillon/mbox.h>

#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillon;

class tst_LockContention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoWritersLoseNothing_data();
    void twoWritersLoseNothing();
};

void tst_LockContention::twoWritersLoseNothing_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::newRow("dotlock") << int(MBox::DotlockProgram) << "mutt_dotlock";
    QTest::newRow("lockfile") << int(MBox::LockfileProgram) << "lockfile";
}

// Two processes append 200 messages each to one folder at the same time;
// afterwards every message is there once, whole.
void tst_LockContention::twoWritersLoseNothing()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("box"));
    // The dotlock program locks only folders that exist.
    QFile created(folder);
    QVERIFY(created.open(QIODevice::WriteOnly));
    created.close();
    const QStringList names = {QStringLiteral("first"), QStringLiteral("second")};
    constexpr int rounds = 4;
    constexpr int perRound = 50;

    // Both writers are started before either is waited for; waiting inside this loop would run
    // them one after the other, with no contention.
    QList<QProcess *> writers;
    for (const QString &name : names) {
        auto *writer = new QProcess(this);
        writer->setProcessChannelMode(QProcess::ForwardedChannels);
        writer->start(QStringLiteral(LOCK_CONTENDER_PATH),
                      {folder, QString::number(lockType), name, QString::number(rounds),
                       QString::number(perRound)});
        writers.append(writer);
    }
    for (QProcess *writer : std::as_const(writers)) {
        QVERIFY(writer->waitForFinished(240000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    MBox box;
    QVERIFY(box.load(folder));
    QSet<QByteArray> seen;
    for (const MBoxEntry &entry : box.entries()) {
        // The last message of a round gets the line feed that sets the next round's first apart.
        const QByteArray text = box.readRawMessage(entry);
        QList<QByteArray> lines = text.split('\n');
        if (lines.size() == 6 && lines.last().isEmpty())
            lines.removeLast();
        QCOMPARE(lines.size(), 5);
        // The writer's name and the number come from the headers by position. The body line must
        // repeat them, such as "first message 7", so a message mixed from two writes fails here.
        const QByteArray name = lines.at(0).mid(6).split('@').first();
        const QByteArray number = lines.at(1).mid(9);
        QCOMPARE(lines.at(3), name + " message " + number);
        QVERIFY2(!seen.contains(name + number), text.constData());
        seen.insert(name + number);
    }
    // Duplicates were ruled out above, so 2 * 4 * 50 = 400 distinct keys mean that nothing was
    // lost.
    QCOMPARE(seen.size(), int(names.size()) * rounds * perRound);
}

QTEST_GUILESS_MAIN(tst_LockContention)
#include "tst_lockcontention.moc"
