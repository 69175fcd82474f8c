#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(MBOX_TOOL_PATH), arguments);
    Run run;
    if (!tool.waitForFinished() || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

} // namespace

class tst_MBoxTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsSample();
    void missingFileFails();
};

void tst_MBoxTool::listsSample()
{
    const Run run = runTool(
        {QStringLiteral("list"), QStringLiteral(QUILLON_SOURCE_DIR "/examples/sample.mbox")});

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // index, offset, separator size, message size; the third message has CR LF line ends
    QCOMPARE(run.out.split('\n'),
             (QByteArrayList {"1 0 46 233", "2 281 48 299", "3 630 48 157", "4 837 54 108", ""}));
}

void tst_MBoxTool::missingFileFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.mbox"));

    const Run run = runTool({QStringLiteral("list"), missing});

    QVERIFY(run.exitCode > 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(QFile::encodeName(missing)), run.err.constData());
    QVERIFY(!QFile::exists(missing)); // listing never creates the file
}

QTEST_GUILESS_MAIN(tst_MBoxTool)

#include "tst_mboxtool.moc"
