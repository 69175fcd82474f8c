#ifndef QUILLON_TESTS_RECORDLOCKPROBE_H
#define QUILLON_TESTS_RECORDLOCKPROBE_H

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// Asks another process whether it can take its record lock (lockf, as
// Python's mailbox, mutt and others do) on the file at once: "locked",
// "refused" or "did not finish".
inline QByteArray otherProcessTries(const QString &path)
{
    QProcess python;
    python.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                 {"-c",
                  "import fcntl, sys\n"
                  "f = open(sys.argv[1], 'rb+')\n"
                  "try:\n"
                  "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                  "    print('locked')\n"
                  "except OSError:\n"
                  "    print('refused')\n",
                  path});
    if (!python.waitForFinished(30000))
        return "did not finish";
    return python.readAllStandardOutput().trimmed();
}

#endif
