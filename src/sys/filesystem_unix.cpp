#include "filesystem_p.h"

#include "filename_p.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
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

// What the symbolic link at path points to; nothing when path is no link.
std::optional<QString> linkTarget(const QString &path)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length
        = ::readlink(nativeFileName(path).constData(), target.data(), std::size_t(target.size()));
    if (length <= 0)
        return std::nullopt;
    return fileNameFromNative(QByteArrayView(target.constData(), qsizetype(length)));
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
    if (::stat(nativeFileName(path).constData(), &info) != 0)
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
    close();
    // O_NONBLOCK: a FIFO put at the path would otherwise keep the open waiting.
    descriptor
        = ::open(nativeFileName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return descriptor >= 0;
}

void HeldFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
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
    return descriptor >= 0 && ::lstat(nativeFileName(path).constData(), &named) == 0
        && ::fstat(descriptor, &held) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino;
}

bool HeldFile::touch()
{
    return ::futimens(descriptor, nullptr) == 0;
}

Outcome createFolderIfMissing(const QString &path)
{
    // O_NONBLOCK: should a FIFO appear at the path meanwhile, opening it must not wait for a
    // writer. Mail is private: the owner alone may read it, as mail programs make folders.
    const int descriptor = ::open(nativeFileName(path).constData(),
                                  O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int error = errno;
        return Outcome::failure(MBox::OpenError, systemErrorString(error), error);
    }
    ::close(descriptor);
    return {};
}

QString followSymbolicLinks(const QString &path)
{
    QString target = path;
    for (int hop = 0; hop < maximumLinkHops; ++hop) {
        const std::optional<QString> link = linkTarget(target);
        if (!link)
            break;
        // A relative target is taken from the link's own directory.
        target = link->startsWith(QLatin1Char('/'))
            ? QDir::cleanPath(*link)
            : QDir::cleanPath(absoluteFileName(target) + QStringLiteral("/../") + *link);
    }
    return target;
}

} // namespace Quillon
