/*
 * Opens, looks at and removes files by the bytes nativeFileName() makes of a name, with plain
 * system calls in place of QFile's own name handling. NamedFile::open() goes through openByName(),
 * which turns the Qt mode into open(2) flags and hands the descriptor to QFile. A failure comes
 * back as an Outcome, whose reason becomes the file's error string.
 */
#include "namedfile_p.h"

#include "filename_p.h"
#include "filesystem_p.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

int openFlagsFor(QIODeviceBase::OpenMode mode)
{
    const bool reads = mode & QIODeviceBase::ReadOnly;
    const bool writes = mode & (QIODeviceBase::WriteOnly | QIODeviceBase::Append);
    int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    if (!writes)
        return flags;
    if (mode & QIODeviceBase::NewOnly)
        flags |= O_CREAT | O_EXCL;
    else if (!(mode & QIODeviceBase::ExistingOnly))
        flags |= O_CREAT;
    // WriteOnly alone gives O_WRONLY | O_CREAT | O_TRUNC; ReadWrite or Append without Truncate
    // keeps what the file holds.
    const bool truncates = (mode & QIODeviceBase::Truncate)
        || (!reads && !(mode & (QIODeviceBase::Append | QIODeviceBase::NewOnly)));
    if (truncates)
        flags |= O_TRUNC;
    if (mode & QIODeviceBase::Append)
        flags |= O_APPEND;
    return flags;
}

} // namespace

Outcome openByName(QFile &file, const QString &name, QIODeviceBase::OpenMode mode)
{
    if (file.isOpen())
        return Outcome::failure(MBox::OpenError, QStringLiteral("The file is open already"));
    int descriptor;
    do
        descriptor = ::open(nativeFileName(name).constData(), openFlagsFor(mode), 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // Saved at once, as building the error text may change errno.
        const int error = errno;
        return Outcome::failure(MBox::OpenError, systemErrorString(error), error);
    }
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        const Outcome failed = Outcome::failure(MBox::OpenError, file.errorString());
        ::close(descriptor);
        return failed;
    }
    return {};
}

void NamedFile::setFileName(const QString &fileName)
{
    Q_ASSERT(!isOpen());
    name = fileName;
}

bool NamedFile::open(OpenMode mode)
{
    if (name.isEmpty()) {
        setErrorString(QStringLiteral("No file name given"));
        return false;
    }
    const Outcome opened = openByName(*this, name, mode);
    if (!opened)
        setErrorString(opened.reason());
    return opened.isSuccess();
}

bool NamedFile::remove()
{
    close();
    return removeFile(name);
}

bool fileExists(const QString &name)
{
    // stat() follows links, so a link to a missing file counts as missing.
    struct stat info
    {
    };
    return ::stat(nativeFileName(name).constData(), &info) == 0;
}

qint64 fileSize(const QString &name)
{
    struct stat info
    {
    };
    return ::stat(nativeFileName(name).constData(), &info) == 0 ? qint64(info.st_size) : -1;
}

bool removeFile(const QString &name)
{
    // A symbolic link is itself removed, not the file it leads to.
    return ::unlink(nativeFileName(name).constData()) == 0;
}

} // namespace Quillon
