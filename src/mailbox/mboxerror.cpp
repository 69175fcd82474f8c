/*
 * Keeps how an operation ended in error and errorDetail, and turns the two into text for the
 * caller. record() hands a failed Outcome to setError(), which keeps the first failure until
 * clearError() makes room for the next. A notice shares errorDetail with the failures, so a detail
 * can stand there while error is still NoError.
 */
#include "mbox_p.h"

namespace Quillon {

namespace {

QString describe(MBox::Error error)
{
    // Without a default label, compilers can warn when a new error has no text here. A value
    // outside the list gets the empty string below.
    switch (error) {
    case MBox::NoError:
        return QStringLiteral("no error");
    case MBox::NoFolderError:
        return QStringLiteral("no folder loaded");
    case MBox::LockedError:
        return QStringLiteral("the mailbox is locked");
    case MBox::NotRegularFileError:
        return QStringLiteral("not a regular file");
    case MBox::OpenError:
        return QStringLiteral("cannot be opened");
    case MBox::NotMboxError:
        return QStringLiteral("not an mbox folder");
    case MBox::LockError:
        return QStringLiteral("cannot be locked");
    case MBox::LockProgramMissingError:
        return QStringLiteral("the lock program is not installed");
    case MBox::UnlockError:
        return QStringLiteral("the lock cannot be released");
    case MBox::LockLostError:
        return QStringLiteral("the lock was broken by another process");
    case MBox::ReadOnlyError:
        return QStringLiteral("the file is read-only");
    case MBox::ReadError:
        return QStringLiteral("read error");
    case MBox::WriteError:
        return QStringLiteral("write error");
    case MBox::FolderChangedError:
        return QStringLiteral("changed by another program since the load");
    case MBox::InvalidEntryError:
        return QStringLiteral("no message at the entry's offset");
    case MBox::EmptyMessageError:
        return QStringLiteral("the message has no data");
    case MBox::OutOfMemoryError:
        return QStringLiteral("not enough memory");
    case MBox::KernelLockError:
        return QStringLiteral("another program holds the file's write lock");
    case MBox::JournalWriteError:
        return QStringLiteral("the journal cannot be written");
    case MBox::UnfinishedWriteError:
        return QStringLiteral("an interrupted write cannot be finished");
    case MBox::TargetExistsError:
        return QStringLiteral("the target file exists");
    case MBox::NotStoredMessageError:
        return QStringLiteral("not one message as a folder stores it");
    }
    return QString();
}

} // namespace

bool MBoxPrivate::record(const Outcome &outcome)
{
    if (!outcome)
        setError(outcome.error(), outcome.reason());
    // Tells of this outcome alone: a success returns true and leaves an earlier error standing.
    return outcome.isSuccess();
}

void MBoxPrivate::setError(MBox::Error code, const QString &detail)
{
    // With NoError the detail would be stored as if it were a notice.
    Q_ASSERT(code != MBox::NoError);
    // If a write fails with WriteError and the release after it with UnlockError, the caller still
    // sees WriteError and its detail.
    if (error != MBox::NoError)
        return;
    error = code;
    errorDetail = detail;
}

void MBoxPrivate::setNotice(const QString &detail)
{
    // A later notice replaces an earlier one, and setError() replaces either, even with an empty
    // detail.
    if (error == MBox::NoError)
        errorDetail = detail;
}

void MBoxPrivate::clearError()
{
    error = MBox::NoError;
    // A detail left behind would show up as a notice of the next operation.
    errorDetail.clear();
}

MBox::Error MBox::error() const
{
    return d->error;
}

QString MBox::errorString() const
{
    const QString description = describe(d->error);
    // LockError with the detail "Permission denied" gives "cannot be locked: Permission denied"; a
    // notice follows "no error: " in the same way.
    return d->errorDetail.isEmpty() ? description
                                    : description + QStringLiteral(": ") + d->errorDetail;
}

} // namespace Quillon
