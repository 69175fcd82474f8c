#include "folder.h"

#include "console.h"

#include <QFileInfo>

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

// load() fails alike for a file without any separator line and for a lock
// that cannot be taken. A failed lock program turns the mailbox read-only, but
// so do a file that opens for reading only and --read-only; then only loading
// the file once more, without a lock and without changing it, tells the two
// apart (a mailbox whose load failed locks nothing).
bool lockFailed(const Quillon::MBox &box, const QFileInfo &info, const Options &options)
{
    if (options.lockType == Quillon::MBox::NoLocking)
        return false;
    if (!options.readOnly && info.isWritable())
        return box.isReadOnly();
    Quillon::MBox unlocked;
    unlocked.setReadOnly(true);
    return unlocked.load(info.filePath());
}

} // namespace

int openFolder(Quillon::MBox &box, const QString &fileName, const Options &options, Access access)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return fail(Failure, QStringLiteral("%1: no such file").arg(fileName));
    if (info.isDir())
        return fail(Failure, QStringLiteral("%1: is a directory").arg(fileName));
    if (!info.isFile())
        return fail(Failure, QStringLiteral("%1: not a regular file").arg(fileName));
    if (!info.isReadable())
        return fail(Failure, QStringLiteral("%1: permission denied").arg(fileName));
    if (access == Access::Write && options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(fileName));

    if (!box.setLockType(options.lockType))
        return fail(Failure,
                    QStringLiteral("%1 is not installed").arg(lockTypeName(options.lockType)));
    box.setReadOnly(options.readOnly);
    if (!box.load(fileName)) {
        if (lockFailed(box, info, options))
            return fail(Failure, QStringLiteral("%1: cannot be locked").arg(fileName));
        return fail(Failure, QStringLiteral("%1: not an mbox folder").arg(fileName));
    }
    if (access == Access::Write && box.isReadOnly())
        return fail(Failure, QStringLiteral("%1: the file is read-only").arg(fileName));
    return Success;
}

int entryNumbered(const Quillon::MBox &box, const QString &number, Quillon::MBoxEntry &entry)
{
    bool isNumber = false;
    const qlonglong index = number.toLongLong(&isNumber);
    if (!isNumber)
        return fail(UsageError, QStringLiteral("'%1' is not a message number").arg(number));
    const QList<Quillon::MBoxEntry> entries = box.entries();
    if (index < 1 || index > entries.size())
        return fail(Failure,
                    QStringLiteral("%1: no message %2 (the folder has %3)")
                        .arg(box.fileName(), number)
                        .arg(entries.size()));
    entry = entries.at(index - 1);
    return Success;
}
