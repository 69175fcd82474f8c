/*
 * Loads a mail folder into an MBox for the commands and looks up single messages in it by number.
 * openFolder() examines the path before it touches the box, so that each kind of failure gets its
 * own message, then sets the lock type and the read-only state, which have to be in place before
 * load(). Standard input takes a separate path through a temporary copy.
 */
#include "folder.h"

#include "console.h"
#include "standardinput.h"

#include <quillon/filenames.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lockTypeName(Quillon::MBox::LockType lockType)
{
    switch (lockType) {
    case Quillon::MBox::LockfileProgram:
        return QStringLiteral("lockfile");
    case Quillon::MBox::DotlockProgram:
    case Quillon::MBox::DotlockProgramPrivileged:
        return QStringLiteral("mutt_dotlock");
    case Quillon::MBox::NoLocking:
        break;
    }
    return QString();
}

// A folder piped in is a private copy: nobody else can change it, so it
// needs no lock.
int openStandardInput(Quillon::MBox &box)
{
    const QString shown = shownName(QStringLiteral("-"));
    QString copy;
    if (!spoolStandardInput(copy))
        return fail(Failure,
                    QStringLiteral("%1: cannot be copied to a temporary file: %2")
                        .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    box.setReadOnly(true);
    if (!box.load(copy))
        return fail(Failure, QStringLiteral("%1: %2").arg(shown, box.errorString()));
    return Success;
}

} // namespace

bool isStandardInput(const QString &fileName)
{
    return fileName == QLatin1String("-");
}

QString shownName(const QString &fileName)
{
    return isStandardInput(fileName) ? QStringLiteral("standard input") : fileName;
}

// For "-" this is the temporary copy that the box loaded; opening the name as given would look for
// a file called "-".
QString loadedFileName(const Quillon::MBox &box, const QString &fileName)
{
    return isStandardInput(fileName) ? box.fileName() : fileName;
}

int openFolder(Quillon::MBox &box, const QString &fileName, const Options &options, Access access)
{
    if (isStandardInput(fileName)) {
        // Standard input can only be read, so a caller must turn down "-" before asking for Write
        // or Create.
        Q_ASSERT(access == Access::Read);
        return openStandardInput(box);
    }
    const QByteArray name = Quillon::FileNames::encodeName(fileName);
    struct stat info
    {
    };
    const bool found = ::stat(name.constData(), &info) == 0;
    // Saved at once, because later calls may overwrite errno.
    const int statError = found ? 0 : errno;
    // Only a missing file may be created; a path that cannot be searched (EACCES) is still an
    // error.
    const bool toCreate = access == Access::Create && statError == ENOENT;
    // EACCES is let through here so that the access check below reports it as "permission denied",
    // not as "no such file".
    if (!found && statError != EACCES && !toCreate)
        return fail(Failure, QStringLiteral("%1: no such file").arg(fileName));
    if (found && S_ISDIR(info.st_mode))
        return fail(Failure, QStringLiteral("%1: is a directory").arg(fileName));
    // Pipes, sockets and devices end here.
    if (found && !S_ISREG(info.st_mode))
        return fail(Failure, QStringLiteral("%1: not a regular file").arg(fileName));
    if (!toCreate && (!found || ::access(name.constData(), R_OK) != 0))
        return fail(Failure, QStringLiteral("%1: permission denied").arg(fileName));
    if (access != Access::Read && options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(fileName));

    if (!box.setLockType(options.lockType))
        return fail(Failure,
                    QStringLiteral("%1 is not installed").arg(lockTypeName(options.lockType)));
    box.setReadOnly(options.readOnly);
    if (!box.load(fileName))
        return fail(Failure, QStringLiteral("%1: %2").arg(fileName, box.errorString()));
    // The read-only option has already been refused for writing above, so here the box itself
    // turned out read-only once loaded.
    if (access != Access::Read && box.isReadOnly())
        return fail(Failure, QStringLiteral("%1: the file is read-only").arg(fileName));
    return Success;
}

// Text that is no number, such as "3x", is a usage error (exit code 2), as is one too large for 64
// bits; a number outside the folder, such as 0, or 9 of 8 messages, is a plain failure (exit code
// 1). The entry is assigned only on success.
int entryNumbered(const Quillon::MBox &box, const QString &fileName, const QString &number,
                  Quillon::MBoxEntry &entry)
{
    bool isNumber = false;
    const qlonglong index = number.toLongLong(&isNumber);
    if (!isNumber)
        return fail(UsageError, QStringLiteral("'%1' is not a message number").arg(number));
    const QList<Quillon::MBoxEntry> entries = box.entries();
    if (index < 1 || index > entries.size())
        return fail(Failure,
                    QStringLiteral("%1: no message %2 (the folder has %3)")
                        .arg(shownName(fileName), number)
                        .arg(entries.size()));
    // Message 1 is the entry at index 0; the range check above keeps the index valid.
    entry = entries.at(index - 1);
    return Success;
}
