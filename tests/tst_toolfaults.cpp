// mbox-tool's import, export and move under faults: the real tool killed
// with SIGKILL at random moments, and Python's mailbox delivering to the
// folders while the tool runs. Python's mailbox reads the folders back.

#include "folderbytes.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using Quillon::MBox;

namespace {

const QString toolPath = QStringLiteral(MBOX_TOOL_PATH);

QList<QByteArray> textsOf(const QByteArray &tag, int count, qsizetype size)
{
    QList<QByteArray> texts;
    for (int number = 0; number < count; ++number)
        texts.append(writerText(tag, number, size));
    return texts;
}

// Texts of long lines, each of which names its message: a few lines make a
// large message, which Python's mailbox reads back quickly.
QList<QByteArray> longLineTextsOf(const QByteArray &tag, int count, qsizetype size)
{
    QList<QByteArray> texts;
    for (int number = 0; number < count; ++number) {
        const QByteArray name = tag + ' ' + QByteArray::number(number);
        QByteArray line;
        while (line.size() < 1000)
            line += name + " says something on this line of its body; ";
        QByteArray text = writerText(tag, number, 0);
        while (text.size() < size)
            text += line + '\n';
        texts.append(text);
    }
    return texts;
}

// How many of texts the folder holds once each; -1 when one is there twice.
int countedOnce(const PythonReading &found, const QList<QByteArray> &texts)
{
    int once = 0;
    for (const QByteArray &text : texts) {
        const int count = found.whole.value(subjectOf(text));
        if (count > 1)
            return -1;
        once += count;
    }
    return once;
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray err;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(toolPath, arguments);
    ToolRun run;
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.err = tool.readAllStandardError();
    return run;
}

// Starts the tool, lets it work for delayUs microseconds and kills it.
// Returns whether the kill came before it had ended.
bool runToolAndKill(const QStringList &arguments, qint64 delayUs)
{
    QProcess tool;
    tool.start(toolPath, arguments);
    if (!tool.waitForStarted(10000))
        return false;
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    tool.kill();
    tool.waitForFinished(30000);
    return tool.exitStatus() == QProcess::CrashExit;
}

// Starts Python's mailbox delivering each text as a message of its own to
// folder, and waits until its first message is there, so that what the
// test runs next runs beside it.
bool startDelivering(QProcess &python, const QString &folder, const QList<QByteArray> &texts,
                     const QString &directory)
{
    QStringList files;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString file = QStringLiteral("%1/delivery%2").arg(directory).arg(i);
        if (!writeBytes(file, texts.at(i)))
            return false;
        files.append(file);
    }
    const qint64 sizeBefore = QFileInfo(folder).size();
    python.start(pythonPath(),
                 QStringList {"-c", pythonWriter(DeliveryPace::AsMailComesIn), folder} + files);
    if (!python.waitForStarted(10000))
        return false;
    QElapsedTimer waiting;
    waiting.start();
    while (QFileInfo(folder).size() == sizeBefore && waiting.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return QFileInfo(folder).size() != sizeBefore;
}

enum class Command { Import, Export, Move };

} // namespace

Q_DECLARE_METATYPE(Command)

class tst_ToolFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void killedToolLeavesEveryMessageWhole_data();
    void killedToolLeavesEveryMessageWhole();
    void deliveryWhileToolRunsLosesNothing_data();
    void deliveryWhileToolRunsLosesNothing();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_ToolFaults::initTestCase()
{
    QVERIFY2(QFileInfo(toolPath).isExecutable(), qPrintable(toolPath));
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed: it is the independent reader");
}

void tst_ToolFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_ToolFaults::killedToolLeavesEveryMessageWhole_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("import") << Command::Import;
    QTest::newRow("export") << Command::Export;
    QTest::newRow("move") << Command::Move;
}

// Kills mbox-tool at random moments of an import, export or move of some
// 8 MiB. After the next load by this library (which sets right a save or
// purge cut short), each folder is byte for byte as before or as a run to
// the end leaves it: the target holds all the messages or none, and a move
// leaves each one in the source, the target or both, never in neither.
// Python's mailbox finds every message whole.
void tst_ToolFaults::killedToolLeavesEveryMessageWhole()
{
    QFETCH(Command, command);
    constexpr int runs = 15;
    constexpr int chosenCount = 48;
    const QList<QByteArray> sourceTexts = longLineTextsOf("source", 96, 80 * 1024);
    const QList<QByteArray> targetTexts = textsOf("target", 3, 2000);
    const QList<QByteArray> chosen
        = command == Command::Import ? sourceTexts : sourceTexts.first(chosenCount);
    const QList<QByteArray> unchosen = sourceTexts.mid(chosen.size());
    ExpectedTexts expected;
    expectTexts(expected, sourceTexts);
    expectTexts(expected, targetTexts);
    const QByteArray sourceBefore = folderOf(sourceTexts);
    const QByteArray targetBefore = folderOf(targetTexts);

    const auto argumentsIn = [command](const QString &runDir) {
        const QString source = runDir + QStringLiteral("/source");
        const QString target = runDir + QStringLiteral("/target");
        const QString range = QStringLiteral("1-%1").arg(chosenCount);
        switch (command) {
        case Command::Import:
            return QStringList {"import", target, source};
        case Command::Export:
            return QStringList {"export", source, range, "--to", target};
        case Command::Move:
            break;
        }
        return QStringList {"move", source, range, "--to", target};
    };
    // Each run has a directory of its own, so that nothing one run leaves
    // beside its folders (a journal) meets the next run's.
    const auto prepare = [&](const QString &name) {
        const QString runDir = path(name);
        return QDir().mkpath(runDir) && writeBytes(runDir + QStringLiteral("/source"), sourceBefore)
            && writeBytes(runDir + QStringLiteral("/target"), targetBefore);
    };

    // The kills fall between the tool's start, which takes as long as its
    // --version does, and the end of a run to its end.
    QVERIFY(prepare(QStringLiteral("finished")));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(runTool({"--version"}).exitCode, 0);
    const qint64 startUs = timer.nsecsElapsed() / 1000;
    timer.restart();
    const ToolRun calibration = runTool(argumentsIn(path("finished")));
    const qint64 toolUs = qMax<qint64>(timer.nsecsElapsed() / 1000, startUs + 1000);
    QCOMPARE(calibration.exitCode, 0);
    const QByteArray sourceFinished = fileBytes(path("finished/source"));
    const QByteArray targetFinished = fileBytes(path("finished/target"));
    QCOMPARE(sourceFinished == sourceBefore, command != Command::Move);

    QMap<QString, int> outcomes;
    for (int run = 0; run < runs; ++run) {
        const QString name = QStringLiteral("run%1").arg(run);
        QVERIFY(prepare(name));
        const qint64 delayUs
            = startUs + qint64(QRandomGenerator::global()->bounded(quint64(toolUs - startUs)));
        runToolAndKill(argumentsIn(path(name)), delayUs);
        for (const QString &folder : {QStringLiteral("/source"), QStringLiteral("/target")}) {
            MBox box;
            QVERIFY(box.load(path(name) + folder));
        }

        const QByteArray source = fileBytes(path(name + QStringLiteral("/source")));
        const QByteArray target = fileBytes(path(name + QStringLiteral("/target")));
        const bool targetHasThem = target == targetFinished;
        QVERIFY2(targetHasThem || target == targetBefore, "the target is torn");
        const bool sourceLostThem = source == sourceFinished && command == Command::Move;
        QVERIFY2(sourceLostThem || source == sourceBefore, "the source is torn");
        QVERIFY2(targetHasThem || !sourceLostThem, "the moved messages are in neither folder");

        const PythonReading inSource = readWithPython(path(name + QStringLiteral("/source")),
                                                      expected, LastLineFeed::Required);
        const PythonReading inTarget = readWithPython(path(name + QStringLiteral("/target")),
                                                      expected, LastLineFeed::Required);
        QVERIFY(inSource.read && inTarget.read);
        QVERIFY2(inSource.foreign.isEmpty() && inTarget.foreign.isEmpty(),
                 (inSource.foreign + inTarget.foreign).join('|').constData());
        QCOMPARE(countedOnce(inTarget, targetTexts), targetTexts.size());
        QCOMPARE(countedOnce(inTarget, chosen), targetHasThem ? chosen.size() : 0);
        QCOMPARE(countedOnce(inSource, chosen), sourceLostThem ? 0 : chosen.size());
        QCOMPARE(countedOnce(inSource, unchosen), unchosen.size());
        QCOMPARE(countedOnce(inTarget, unchosen), 0);
        const bool inBoth = targetHasThem && command == Command::Move && !sourceLostThem;
        ++outcomes[inBoth              ? "in both folders"
                       : targetHasThem ? "finished"
                                       : "not begun or taken back"];
    }
    qInfo("the tool takes %lld us, %lld of them to start; of %d runs: %s", toolUs, startUs, runs,
          qPrintable([&outcomes] {
              QStringList counts;
              for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
                  counts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
              return counts.join(QStringLiteral(", "));
          }()));
}

void tst_ToolFaults::deliveryWhileToolRunsLosesNothing_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("import into the folder delivered to") << Command::Import;
    QTest::newRow("move out of the folder delivered to") << Command::Move;
}

// Python's mailbox delivers 150 messages to a folder while mbox-tool, again
// and again, imports folders into it, or moves what it holds out of it. No
// delivered message is overwritten, and a message delivered after a move's
// load stays in the folder for the next move: each one ends up once, whole.
void tst_ToolFaults::deliveryWhileToolRunsLosesNothing()
{
    QFETCH(Command, command);
    constexpr int deliveries = 150;
    const QString folder = path("folder");
    const QString target = path("target");
    // Messages that stay in the folder. A move reads all their headers to
    // choose what it moves: with many of them, deliveries come in between
    // its load and its reading of the messages it moves.
    const QList<QByteArray> kept = textsOf("kept", command == Command::Move ? 1500 : 2, 1000);
    QVERIFY(writeBytes(folder, folderOf(kept)));
    const QList<QByteArray> delivered = textsOf("theirs", deliveries, 2000);
    ExpectedTexts expected;
    expectTexts(expected, kept);
    expectTexts(expected, delivered);

    QProcess python;
    QVERIFY(startDelivering(python, folder, delivered, dir->path()));
    QList<QByteArray> imported;
    int toolRuns = 0;
    for (bool last = false; !last; ++toolRuns) {
        last = python.waitForFinished(0) || python.state() == QProcess::NotRunning;
        ToolRun run;
        if (command == Command::Import) {
            const QString source = path(QStringLiteral("source%1").arg(toolRuns));
            const QList<QByteArray> texts
                = textsOf("import " + QByteArray::number(toolRuns), 5, 1200);
            QVERIFY(writeBytes(source, folderOf(texts)));
            imported += texts;
            run = runTool({"import", folder, source});
        } else {
            run = runTool({"move", folder, "--subject", "theirs", "--to", target});
        }
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(toolRuns < 2000);
    }
    QVERIFY(python.state() == QProcess::NotRunning || python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    qInfo("mbox-tool ran %d times while Python's mailbox delivered", toolRuns);

    expectTexts(expected, imported);
    const PythonReading inFolder = readWithPython(folder, expected, LastLineFeed::Required);
    QVERIFY(inFolder.read);
    QVERIFY2(inFolder.foreign.isEmpty(), inFolder.foreign.join('|').constData());
    QCOMPARE(countedOnce(inFolder, kept), kept.size());
    if (command == Command::Import) {
        QCOMPARE(countedOnce(inFolder, delivered), deliveries);
        QCOMPARE(countedOnce(inFolder, imported), imported.size());
        return;
    }
    const PythonReading inTarget = readWithPython(target, expected, LastLineFeed::Required);
    QVERIFY(inTarget.read);
    QVERIFY2(inTarget.foreign.isEmpty(), inTarget.foreign.join('|').constData());
    QCOMPARE(countedOnce(inFolder, delivered), 0);
    QCOMPARE(countedOnce(inTarget, delivered), deliveries);
    QCOMPARE(countedOnce(inTarget, kept), 0);
}

QTEST_GUILESS_MAIN(tst_ToolFaults)
#include "tst_toolfaults.moc"
