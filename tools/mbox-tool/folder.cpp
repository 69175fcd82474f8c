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
    if (!box.load(fileName))
        return fail(Failure, QStringLiteral("%1: %2").arg(fileName, box.errorString()));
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
