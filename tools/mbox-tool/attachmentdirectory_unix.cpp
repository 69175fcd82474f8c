/*
 * Makes files in one directory through a descriptor that stays open from open() until the
 * destructor closes it. open() has to succeed before writeNewFile(), which shortens the wanted
 * name, tries numbered variants until one can be created exclusively, then writes and syncs the
 * bytes. Errors are printed through fail(), whose result becomes the return value, and the
 * system's reason is taken from errno, so the helpers leave errno set when they fail.
 */
#include "attachmentdirectory.h"

#include "console.h"

#include <quillon/filenames.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name stays within what one directory entry holds, room for " (NNN)" kept.
constexpr qsizetype longestName = 240;
constexpr int mostTries = 1000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// name with " (n)" before its extension; the dot of a name that begins with
// its only dot (".profile") starts no extension.
QString numberedName(const QString &name, int n)
{
    if (n == 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "photo.jpg" with n 2 has its dot at 5 and gives "photo (2).jpg"; ".profile" has it at 0 and
    // gives ".profile (2)".
    const qsizetype stemEnd = dot > 0 ? dot : name.size();
    return name.left(stemEnd) + QStringLiteral(" (%1)").arg(n) + name.mid(stemEnd);
}

// Cut in the stem, whole characters, the extension kept.
QString withinLongestName(const QString &name)
{
    if (Quillon::FileNames::encodeName(name).size() <= longestName)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An ending of more than 16 characters, dot included, counts as part of the stem and may be
    // cut.
    const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - extension.size());
    while (!stem.isEmpty()
           && Quillon::FileNames::encodeName(stem + extension).size() > longestName) {
        // A character outside the BMP takes two UTF-16 units; removing only the low one would
        // leave half a character to encode.
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    }
    return stem + extension;
}

// write() may take fewer bytes than asked, so the loop goes on from what is done. On false, errno
// holds the reason, also for a write that took nothing.
bool writeAll(int descriptor, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count
            = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = ENOSPC;
            return false;
        }
        done += count;
    }
    return true;
}

} // namespace

AttachmentDirectory::~AttachmentDirectory()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

int AttachmentDirectory::open(const QString &name)
{
    Q_ASSERT(descriptor < 0);
    directory = name;
    const QByteArray path = Quillon::FileNames::encodeName(name);
    // EEXIST is let through for a file of that name too; O_DIRECTORY below then refuses it.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(
            Failure,
            QStringLiteral("%1: cannot be made a directory: %2").arg(name, systemError(errno)));
    descriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(Failure,
                    QStringLiteral("%1: cannot be opened as a directory: %2")
                        .arg(name, systemError(errno)));
    return Success;
}

int AttachmentDirectory::writeNewFile(const QString &name, const QByteArray &bytes,
                                      QString &written)
{
    Q_ASSERT(descriptor >= 0);
    Q_ASSERT(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
             && name != QLatin1String(".."));
    const QString base = withinLongestName(name);
    int file = -1;
    QByteArray entry;
    // Only EEXIST leads to the next number; n 1 is the plain name.
    for (int n = 1; file < 0 && n <= mostTries; ++n) {
        written = numberedName(base, n);
        entry = Quillon::FileNames::encodeName(written);
        // O_EXCL refuses any entry that is there, a link included, which
        // O_NOFOLLOW then never follows either.
        file = ::openat(descriptor, entry.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0 && errno != EEXIST)
            return fail(Failure,
                        QStringLiteral("%1/%2: cannot be made: %3")
                            .arg(directory, written, systemError(errno)));
    }
    if (file < 0)
        return fail(Failure,
                    QStringLiteral("%1: every name from %2 to %3 is taken")
                        .arg(directory, base, numberedName(base, mostTries)));
    // The umask may have taken more than the group's and others' rights.
    bool done = ::fchmod(file, 0600) == 0 && writeAll(file, bytes) && ::fsync(file) == 0;
    // Kept at once, since close() and unlinkat() may overwrite errno.
    int error = done ? 0 : errno;
    // close() can report a late write error; an earlier error takes precedence.
    if (::close(file) != 0 && done) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlinkat(descriptor, entry.constData(), 0);
        return fail(Failure,
                    QStringLiteral("%1/%2: cannot be written: %3")
                        .arg(directory, written, systemError(error)));
    }
    return Success;
}
