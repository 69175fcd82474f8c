#ifndef QUILLON_TESTS_WRITERECORDER_H
#define QUILLON_TESTS_WRITERECORDER_H

#include "writeseam_p.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Every change the library makes to a file on disk, one by one: a seam that
// logs them, and a process that dies at any one of them.

// One change, with the file it touches.
struct WriteOp
{
    enum Kind { Write, Append, Truncate, SyncData, SyncDirectory, Create, Remove };

    Kind kind = Write;
    // The file as its directory names it: the directory's canonical path and
    // the name; for SyncDirectory the directory itself.
    QString path;
    quint64 inode = 0; // none for SyncDirectory
    quint64 offset = 0; // Write, Append: where the bytes landed; Truncate: the size left
    QByteArray bytes; // Write, Append
    bool succeeded = true;

    bool changesData() const { return kind == Write || kind == Append; }
};

// Where a process dies: once `ops` changes are made; with `partialBytes` not
// negative, change number `ops` is a write or append of which only that
// many bytes reached the file, as when a kill lands inside a long write.
struct StopPoint
{
    int ops = 0; // 0: never
    qint64 partialBytes = -1;
};

// The exit code of a process that a recorder stopped.
constexpr int stoppedExitCode = 86;

// The canonical form of a file's path: its directory resolved, its name as given.
inline QString canonicalPathOf(const QString &path)
{
    const QFileInfo info(path);
    const QString directory = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (directory.isEmpty() ? info.absolutePath() : directory) + QLatin1Char('/')
        + info.fileName();
}

inline QString directoryOf(const QString &path)
{
    return QFileInfo(canonicalPathOf(path)).absolutePath();
}

inline quint64 inodeOf(int fd)
{
    struct stat status
    {
    };
    return ::fstat(fd, &status) == 0 ? quint64(status.st_ino) : 0;
}

inline quint64 inodeAt(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? quint64(status.st_ino) : 0;
}

inline QString pathOf(int fd)
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    return link.endsWith(QLatin1String(" (deleted)")) ? link.chopped(10) : link;
}

// Counts the changes that go through the seam, logs them when asked to, and
// ends the process with _exit() at its stop point: nothing after it
// happens, as under a SIGKILL at that instant.
class WriteRecorder : public Quillon::WriteSeam
{
public:
    explicit WriteRecorder(StopPoint stop = {}, bool keepLog = true) : stop(stop), keepLog(keepLog)
    { }

    QList<WriteOp> ops;
    int count = 0;
    // Called after each change with its number (from 1), before the next one.
    std::function<void(int)> afterOp;
    // Whether a write (path, offset, size) fails as on a full disk, writing nothing.
    std::function<bool(const QString &, quint64, quint64)> diskFullFor;

    bool write(int fd, const char *data, quint64 size, quint64 offset) override
    {
        if (diskFullFor && diskFullFor(pathOf(fd), offset, size)) {
            note({WriteOp::Write, pathOf(fd), inodeOf(fd), offset, {}, false});
            errno = ENOSPC;
            return false;
        }
        const quint64 done = bytesBeforeStop(size);
        const bool written = WriteSeam::write(fd, data, done, offset);
        note({WriteOp::Write, pathOf(fd), inodeOf(fd), offset, logged(data, done), written});
        return written;
    }
    qint64 append(int fd, const char *data, quint64 size) override
    {
        const quint64 done = bytesBeforeStop(size);
        const qint64 start = done > 0 ? WriteSeam::append(fd, data, done) : -1;
        note({WriteOp::Append, pathOf(fd), inodeOf(fd), quint64(qMax<qint64>(start, 0)),
              logged(data, done), start >= 0});
        return start;
    }
    bool truncate(int fd, quint64 size) override
    {
        const bool cut = WriteSeam::truncate(fd, size);
        note({WriteOp::Truncate, pathOf(fd), inodeOf(fd), size, {}, cut});
        return cut;
    }
    bool syncData(int fd) override
    {
        const bool synced = WriteSeam::syncData(fd);
        note({WriteOp::SyncData, pathOf(fd), inodeOf(fd), 0, {}, synced});
        return synced;
    }
    bool syncDirectoryOf(const QString &filePath) override
    {
        const bool synced = WriteSeam::syncDirectoryOf(filePath);
        note({WriteOp::SyncDirectory, directoryOf(filePath), 0, 0, {}, synced});
        return synced;
    }
    int createFile(const QString &path, int flags, unsigned mode) override
    {
        const int fd = WriteSeam::createFile(path, flags, mode);
        note({WriteOp::Create, canonicalPathOf(path), fd >= 0 ? inodeOf(fd) : 0, 0, {}, fd >= 0});
        return fd;
    }
    bool removeFile(const QString &path) override
    {
        const quint64 inode = inodeAt(path);
        const bool removed = WriteSeam::removeFile(path);
        note({WriteOp::Remove, canonicalPathOf(path), inode, 0, {}, removed});
        return removed;
    }

private:
    // What of a write of size bytes happens before the stop.
    quint64 bytesBeforeStop(quint64 size) const
    {
        const bool stopsInside = count + 1 == stop.ops && stop.partialBytes >= 0;
        return stopsInside ? qMin(size, quint64(stop.partialBytes)) : size;
    }
    QByteArray logged(const char *data, quint64 size) const
    {
        return keepLog ? QByteArray(data, qsizetype(size)) : QByteArray();
    }
    void note(WriteOp op)
    {
        ++count;
        if (keepLog)
            ops.append(std::move(op));
        if (count == stop.ops)
            ::_exit(stoppedExitCode);
        if (afterOp)
            afterOp(count);
    }

    const StopPoint stop;
    const bool keepLog;
};

// How a stopped child ended.
enum class ChildEnd {
    Stopped, // at its stop point
    Finished, // the body ran to its end and returned true before the stop point came
    Failed, // the body returned false, or the child died otherwise
};

// Sets up a recorder's hooks before the run.
using RecorderSetup = std::function<void(WriteRecorder &)>;

// Runs body in a fork()ed child under a recorder that ends it at stop.
inline ChildEnd runStopped(StopPoint stop, const std::function<bool()> &body,
                           const RecorderSetup &setup = {})
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        WriteRecorder recorder(stop, false);
        if (setup)
            setup(recorder);
        const Quillon::ScopedWriteSeam seam(recorder);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ChildEnd::Failed;
    if (WEXITSTATUS(status) == stoppedExitCode)
        return ChildEnd::Stopped;
    return WEXITSTATUS(status) == 0 ? ChildEnd::Finished : ChildEnd::Failed;
}

// The log of body's changes, run in this process.
inline QList<WriteOp> recordedOps(const std::function<bool()> &body, bool *succeeded = nullptr,
                                  const RecorderSetup &setup = {})
{
    WriteRecorder recorder;
    if (setup)
        setup(recorder);
    const Quillon::ScopedWriteSeam seam(recorder);
    const bool done = body();
    if (succeeded)
        *succeeded = done;
    return recorder.ops;
}

// A kill inside a long write to a regular file stops it at a page boundary
// of the file: the stop inside change number `number` (from 1) at the last
// such boundary before its middle; none (partialBytes -1) when the change
// crosses no boundary there.
inline StopPoint stopInside(const WriteOp &op, int number)
{
    constexpr quint64 pageSize = 4096;
    const quint64 middle = op.offset + quint64(op.bytes.size()) / 2;
    const quint64 boundary = middle / pageSize * pageSize;
    if (!op.changesData() || boundary <= op.offset)
        return {number, -1};
    return {number, qint64(boundary - op.offset)};
}

// The stop points of a run of these changes: after each change, and inside
// each write or append that crosses a page boundary before its middle.
inline QList<StopPoint> stopPointsOf(const QList<WriteOp> &ops)
{
    QList<StopPoint> points;
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const StopPoint inside = stopInside(ops.at(i), int(i + 1));
        if (inside.partialBytes >= 0)
            points.append(inside);
        points.append({int(i + 1), -1});
    }
    return points;
}

#endif
