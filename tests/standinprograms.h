#ifndef QUILLON_TESTS_STANDINPROGRAMS_H
#define QUILLON_TESTS_STANDINPROGRAMS_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// Shell scripts named like the lock programs, in a directory of their own on
// PATH for as long as the fixture lives; PATH is as it was once it goes, unset
// again if it was unset.
class StandInPrograms
{
public:
    enum class SearchPath {
        StandInsFirst, // before the directories PATH held
        StandInsOnly, // so that no real program of the name is found
    };

    explicit StandInPrograms(const QString &baseDir,
                             SearchPath searchPath = SearchPath::StandInsFirst)
        : binDir(baseDir + QStringLiteral("/bin")), logPath(baseDir + QStringLiteral("/calls.log")),
          pathWasSet(qEnvironmentVariableIsSet("PATH")), savedPath(qgetenv("PATH"))
    {
        // An empty entry on PATH would stand for the current directory.
        const QByteArray standIns = QFile::encodeName(binDir);
        const QByteArray path = searchPath == SearchPath::StandInsOnly || savedPath.isEmpty()
            ? standIns
            : standIns + ':' + savedPath;
        ready = QDir().mkpath(binDir) && qputenv("PATH", path);
    }
    ~StandInPrograms()
    {
        if (pathWasSet)
            qputenv("PATH", savedPath);
        else
            qunsetenv("PATH");
    }
    Q_DISABLE_COPY_MOVE(StandInPrograms)

    // A stand-in that runs the shell code body.
    bool installScript(const QString &name, const QByteArray &body)
    {
        const QByteArray script = "#!/bin/sh\n" + body;
        QFile file(binDir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(script) != script.size())
            return false;
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ExeOwner);
    }

    // A stand-in that appends one line per call (program name and arguments,
    // tab-separated) to the log of calls() and exits with a chosen code. The
    // lockfile stand-in creates its lock file on success, as the real program
    // does, so that the library's own removal can succeed. onLock is shell
    // code run before a lock that succeeds, with $last the folder.
    bool install(const QString &name, int lockExitCode, int unlockExitCode = 0,
                 const QByteArray &onLock = QByteArray())
    {
        return installScript(
            name,
            "{ printf '%s' \"${0##*/}\"; for arg; do printf '\\t%s' \"$arg\"; "
            "done; printf '\\n'; } >> '"
                + QFile::encodeName(logPath) + "'\n" + "code=" + QByteArray::number(lockExitCode)
                + "\n" + "[ \"$1\" = -u ] && code=" + QByteArray::number(unlockExitCode) + "\n"
                + "if [ \"$1\" != -u ] && [ $code -eq 0 ]; then\n"
                  "    for last; do :; done\n"
                  "    "
                + (onLock.isEmpty() ? QByteArray(":") : onLock)
                + "\n"
                  "fi\n"
                + "if [ \"${0##*/}\" = lockfile ] && [ $code -eq 0 ]; then\n"
                  "    for last; do :; done\n"
                  "    : > \"$last\"\n"
                  "fi\n"
                  "exit $code\n");
    }

    bool remove(const QString &name) { return QFile::remove(binDir + QLatin1Char('/') + name); }

    // The calls the stand-ins of install() logged, in order.
    QList<QStringList> calls() const
    {
        QFile log(logPath);
        QList<QStringList> result;
        if (!log.open(QIODevice::ReadOnly))
            return result;
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                result.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
        }
        return result;
    }

    bool clearCalls() { return !QFile::exists(logPath) || QFile::remove(logPath); }

    const QString binDir;
    bool ready = false;

private:
    const QString logPath;
    const bool pathWasSet;
    const QByteArray savedPath;
};

#endif
