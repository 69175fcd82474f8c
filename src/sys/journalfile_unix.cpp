#include "journalfile_p.h"

#include "filename_p.h"
#include "filesystem_p.h"
#include "writeseam_p.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quillon {

namespace {

QString journalSuffix()
{
    return QStringLiteral(".quillon-journal");
}

// The errors of a place that this user may not write: another place may serve.
bool isClosedPlace(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

QString homeOfUser()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return QString();
    return fileNameFromNative(found->pw_dir);
}

// $XDG_STATE_HOME, else ~/.local/state from $HOME or the user database; empty
// when none is an absolute path (a relative one is to be ignored).
QString stateHome()
{
    const QString configured = fileNameFromNative(qgetenv("XDG_STATE_HOME"));
    if (configured.startsWith(QLatin1Char('/')))
        return configured;
    QString home = fileNameFromNative(qgetenv("HOME"));
    if (!home.startsWith(QLatin1Char('/')))
        home = homeOfUser();
    return home.startsWith(QLatin1Char('/')) ? home + QStringLiteral("/.local/state") : QString();
}

QString journalsDirectory()
{
    const QString home = stateHome();
    return home.isEmpty() ? QString() : home + QStringLiteral("/quillon-mbox/journals");
}

// A directory of this user's that no one else may write into, so that no one
// else can remove, replace or read a journal in it.
bool isOwnDirectory(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(nativeFileName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the directory and the missing ones above it, each for this user
// alone; false, with errno set, when one cannot be made.
bool makeDirectories(const QString &path)
{
    const QByteArray native = nativeFileName(path);
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? native : native.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return true;
    }
}

// No journal can be made in the state directory, for the reason given.
Outcome noStatePlace(const QString &reason, int systemError = 0)
{
    return Outcome::failure(MBox::JournalWriteError, reason, systemError);
}

// The directory for the journals of this user's folders, made when missing.
Result<QString> preparedJournalsDirectory()
{
    const QString directory = journalsDirectory();
    if (directory.isEmpty())
        return noStatePlace(
            QStringLiteral("no state directory: neither XDG_STATE_HOME nor a home is known"));
    if (!makeDirectories(directory)) {
        const int error = errno;
        return noStatePlace(systemErrorString(error), error);
    }
    if (!isOwnDirectory(QDir::cleanPath(directory + QStringLiteral("/..")))
        || !isOwnDirectory(directory))
        return noStatePlace(QStringLiteral("%1 is not this user's alone").arg(directory));
    return directory;
}

const char *typeOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of another kind";
}

// Why the file may not be taken for a journal of the folder's; empty when it
// may: a regular file of one link, its owner the folder's, this user or root,
// writable by its owner alone [J8].
QString distrustOf(const struct stat &info, uid_t folderOwner, bool folderKnown)
{
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is %1, not a regular file")
            .arg(QLatin1String(typeOf(info.st_mode)));
    if (info.st_nlink != 1)
        return QStringLiteral("it has %1 links").arg(quint64(info.st_nlink));
    const bool trustedOwner = info.st_uid == ::geteuid() || info.st_uid == 0
        || (folderKnown && info.st_uid == folderOwner);
    if (!trustedOwner)
        return QStringLiteral("it belongs to another user (uid %1)").arg(quint64(info.st_uid));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others than its owner may write it");
    return QString();
}

int openFlagsFor(QIODeviceBase::OpenMode mode)
{
    const bool writes = mode & (QIODeviceBase::WriteOnly | QIODeviceBase::Append);
    const bool reads = mode & QIODeviceBase::ReadOnly;
    return reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
}

} // namespace

JournalFile::JournalFile(const QString &folderPath, int folderDescriptor)
    : NamedFile(journalFileName(folderPath)), besideName(NamedFile::fileName())
{
    struct stat info
    {
    };
    folderKnown = folderDescriptor >= 0
        ? ::fstat(folderDescriptor, &info) == 0
        : ::stat(nativeFileName(folderPath).constData(), &info) == 0;
    if (folderKnown) {
        folderDevice = quint64(info.st_dev);
        folderInode = quint64(info.st_ino);
        folderOwner = info.st_uid;
    }
}

QString JournalFile::stateFileName() const
{
    const QString directory = journalsDirectory();
    if (!folderKnown || directory.isEmpty())
        return QString();
    return QStringLiteral("%1/%2-%3")
               .arg(directory)
               .arg(folderDevice, 0, 16)
               .arg(folderInode, 0, 16)
        + journalSuffix();
}

QList<JournalCandidate> JournalFile::candidates() const
{
    QList<JournalCandidate> found;
    const auto lookAt = [&](JournalCandidate::Place place, const QString &name) {
        struct stat info
        {
        };
        if (name.isEmpty() || ::lstat(nativeFileName(name).constData(), &info) != 0)
            return;
        found.append({place, name, distrustOf(info, folderOwner, folderKnown), quint64(info.st_dev),
                      quint64(info.st_ino)});
    };
    lookAt(JournalCandidate::BesideFolder, besideName);
    lookAt(JournalCandidate::StateDirectory, stateFileName());
    return found;
}

bool JournalFile::openCandidate(const JournalCandidate &candidate, OpenMode mode)
{
    Q_ASSERT(candidate.isTrusted());
    close();
    opened = false;
    setFileName(candidate.fileName);
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait.
    int descriptor;
    do
        descriptor = ::open(nativeFileName(candidate.fileName).constData(),
                            openFlagsFor(mode) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        setErrorString(systemErrorString(errno));
        return false;
    }
    struct stat info
    {
    };
    QString distrust;
    if (::fstat(descriptor, &info) != 0)
        distrust = systemErrorString(errno);
    else if (quint64(info.st_dev) != candidate.device || quint64(info.st_ino) != candidate.inode)
        distrust = QStringLiteral("another file took its place");
    else
        distrust = distrustOf(info, folderOwner, folderKnown);
    if (!distrust.isEmpty() || !QFile::open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        if (!distrust.isEmpty())
            setErrorString(distrust);
        return false;
    }
    opened = true;
    openedDevice = candidate.device;
    openedInode = candidate.inode;
    return true;
}

JournalFile::Creation JournalFile::create()
{
    close();
    opened = false;
    // Beside the folder, where every process of every user looks for it.
    const Attempt beside = createAt(besideName);
    if (beside != Attempt::Unusable)
        return beside == Attempt::Made ? Created : Failed;
    const QString besideReason = errorString();
    const Result<QString> stateName = preparedStateFileName();
    const Attempt inState = stateName ? createAt(stateName.value()) : Attempt::Unusable;
    if (inState != Attempt::Unusable)
        return inState == Attempt::Made ? Created : Failed;
    // Neither place can hold one: the write may go on without a journal [J9].
    setErrorString(QStringLiteral("%1 beside the folder, and %2 in the state directory")
                       .arg(besideReason, stateName ? errorString() : stateName.status().reason()));
    return NoPlace;
}

Result<QString> JournalFile::preparedStateFileName() const
{
    if (!folderKnown)
        return noStatePlace(QStringLiteral("the folder's device and inode are not known"));
    const Result<QString> directory = preparedJournalsDirectory();
    if (!directory)
        return directory.status();
    return stateFileName();
}

JournalFile::Attempt JournalFile::createAt(const QString &name)
{
    setFileName(name);
    const QByteArray native = nativeFileName(name);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) == 0) {
        // Another user's file stays: this user may not remove it, or should not.
        if (info.st_uid != ::geteuid()) {
            setErrorString(QStringLiteral("another user's file holds the name"));
            return Attempt::Unusable;
        }
        // This user's own (a journal left from before and not applied) goes:
        // no journal is written into a file that another name may reach.
        if (!WriteSeam::current().removeFile(name)) {
            const int error = errno;
            setErrorString(systemErrorString(error));
            return isClosedPlace(error) ? Attempt::Unusable : Attempt::Failed;
        }
    }
    const int descriptor = WriteSeam::current().createFile(name, O_RDWR, 0600);
    if (descriptor < 0) {
        const int error = errno;
        setErrorString(systemErrorString(error));
        // EEXIST: another user's file came between the removal and the creation.
        return isClosedPlace(error) || error == EEXIST ? Attempt::Unusable : Attempt::Failed;
    }
    if (::fstat(descriptor, &info) != 0
        || !QFile::open(descriptor, ReadWrite | Unbuffered, QFileDevice::AutoCloseHandle)) {
        setErrorString(systemErrorString(errno));
        ::close(descriptor);
        WriteSeam::current().removeFile(name);
        return Attempt::Failed;
    }
    opened = true;
    openedDevice = quint64(info.st_dev);
    openedInode = quint64(info.st_ino);
    return Attempt::Made;
}

bool JournalFile::holdsOpened(const QString &name) const
{
    struct stat info
    {
    };
    return ::lstat(nativeFileName(name).constData(), &info) == 0
        && quint64(info.st_dev) == openedDevice && quint64(info.st_ino) == openedInode;
}

bool JournalFile::removeOpened()
{
    close();
    if (!opened)
        return false;
    opened = false;
    return holdsOpened(fileName()) && WriteSeam::current().removeFile(fileName());
}

bool JournalFile::namesFolder(quint64 device, quint64 inode) const
{
    return folderKnown && device == folderDevice && inode == folderInode;
}

} // namespace Quillon
