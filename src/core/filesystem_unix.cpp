/*
 * Tells what lies at a path, and holds a file open so that it can later be compared with whatever
 * the path names by then. Paths go through QFile::encodeName() before each system call. Failures
 * come back as false or as a status.
 */
#include "filesystem_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int maximumLinkHops = 40;

const char *describeType(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of another kind";
}

} // namespace

QString systemErrorString(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

PathStatus pathStatus(const QString &path)
{
    struct stat info
    {
    };
    // stat() follows links, so a dangling link counts as Missing; other errors, such as a
    // directory that may not be searched, give Unknown.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {errno == ENOENT ? PathStatus::Missing : PathStatus::Unknown};
    if (S_ISREG(info.st_mode))
        return {PathStatus::RegularFile};
    return {PathStatus::NotRegular, describeType(info.st_mode)};
}

bool isRegularFile(int descriptor)
{
    struct stat info
    {
    };
    return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

bool HeldFile::open(const QString &path)
{
    // A descriptor held from an earlier open() would leak if it were overwritten.
    close();
    // O_NONBLOCK: a FIFO put at the path would otherwise keep the open waiting.
    descriptor = ::open(QFile::encodeName(path).constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return descriptor >= 0;
}

void HeldFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // With -1 stored, a second close() does nothing.
    descriptor = -1;
}

bool HeldFile::isNamedBy(const QString &path) const
{
    struct stat named
    {
    };
    struct stat held
    {
    };
    // Device and inode together identify a file. lstat() looks at a link itself, so a link leading
    // to the held file does not match.
    return descriptor >= 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
        && ::fstat(descriptor, &held) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino;
}

bool HeldFile::touch()
{
    return ::futimens(descriptor, nullptr) == 0;
}

bool createFileIfMissing(const QString &path, QString *errorString)
{
    // O_NONBLOCK: should a FIFO appear at the path meanwhile, opening it must not wait for a
    // writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    // Without O_EXCL or O_TRUNC, a file already there also counts as success and keeps its
    // contents.
    if (descriptor < 0) {
        *errorString = systemErrorString(errno);
        return false;
    }
    ::close(descriptor);
    return true;
}

QString followSymbolicLinks(const QString &path)
{
    QString target = path;
    // The bound ends a cycle of links: after 40 hops the path reached is returned, though it is
    // still a link.
    for (int hop = 0; hop < maximumLinkHops; ++hop) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

} // namespace Quillon
