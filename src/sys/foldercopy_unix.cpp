/*
 * Copies a regular file into a newly created one, adds the caller's tail bytes at the end and
 * hands back the outcome. The source is opened first, so a source that cannot be used leaves no
 * target behind. Data then passes chunk by chunk through one buffer into the new file object,
 * which tracks the write offset and the last failure. Its finishing step must come last: until
 * that succeeds, the object's destructor unlinks the partial copy, so an early return needs no
 * cleanup of its own.
 */
#include "foldercopy_p.h"

#include "descriptorio_p.h"
#include "filename_p.h"
#include "filesync_p.h"
#include "filesystem_p.h"
#include "logging_p.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

constexpr qsizetype copyChunkSize = 1024 * 1024;

// Closes a descriptor when it goes out of scope, unless closed before.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) { }
    ~Descriptor() { close(); }
    Q_DISABLE_COPY_MOVE(Descriptor)

    int get() const { return descriptor; }
    bool isValid() const { return descriptor >= 0; }
    // False when the close reports an error, such as a write that failed late.
    bool close()
    {
        const bool closed = descriptor < 0 || ::close(descriptor) == 0;
        // Forgotten even when the close failed: the number may already belong to another open
        // file, and the destructor would close that one.
        descriptor = -1;
        return closed;
    }

private:
    int descriptor;
};

// The folder, open for reading, and its permission bits; only a regular file
// is copied, and opening it does not wait should it be a FIFO.
Result<int> openSource(const QString &source, mode_t *permissions)
{
    const int descriptor
        = ::open(nativeFileName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        // Saved first, since the calls below may change errno.
        const int error = errno;
        const QString reason = systemErrorString(error);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open" << source << "to copy it:" << reason;
        return Outcome::failure(MBox::OpenError, reason, error);
    }
    struct stat info
    {
    };
    // Checks the descriptor rather than the name, so the file judged is the very one that will be
    // read.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot copy" << source << ": it is not a regular file";
        ::close(descriptor);
        return Outcome::failure(MBox::NotRegularFileError, QString());
    }
    *permissions = info.st_mode & 0777;
    // The descriptor now belongs to the caller, which must close it.
    return descriptor;
}

// The file that writeFolderCopy creates: removed again unless kept, and only
// while its name still names it.
class NewFile
{
public:
    // O_EXCL makes the open fail when anything holds the name, so an existing file is not
    // overwritten. Mode 0600 keeps other users out until finish() sets the final permissions.
    explicit NewFile(const QString &path)
        : path(path), encodedPath(nativeFileName(path)),
          descriptor(::open(encodedPath.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        struct stat info
        {
        };
        // Device and inode are remembered here because isNamed() later compares them with whatever
        // the name then reaches.
        if (descriptor.isValid() && ::fstat(descriptor.get(), &info) == 0) {
            device = info.st_dev;
            inode = info.st_ino;
            created = true;
        }
    }
    ~NewFile()
    {
        if (!kept && isNamed())
            ::unlink(encodedPath.constData());
    }
    Q_DISABLE_COPY_MOVE(NewFile)

    bool isValid() const { return created; }

    bool write(const char *data, qsizetype size)
    {
        // The count of bytes written so far is also the offset of this write. It moves on only
        // after a full success, so the message below gives the start of the failed piece.
        if (writeFully(descriptor.get(), data, quint64(size), quint64(written))) {
            written += size;
            return true;
        }
        failWith(errno);
        qCDebug(QUILLON_MBOX_LOG) << "Write failed in" << path << "at offset" << written
                                  << writeFailure.reason();
        return false;
    }

    // Gives the file its permissions, brings it to the disk and checks that
    // it is still the file at its name.
    bool finish(mode_t permissions)
    {
        // Set through the descriptor, where the umask does not apply. A failure is only logged,
        // and the copy still counts.
        if (::fchmod(descriptor.get(), permissions) != 0)
            qCDebug(QUILLON_MBOX_LOG)
                << "Cannot set the permissions of" << path << systemErrorString(errno);
        if (::fsync(descriptor.get()) != 0) {
            failWith(errno);
            qCDebug(QUILLON_MBOX_LOG) << "Cannot sync" << path << writeFailure.reason();
            return false;
        }
        // Closed explicitly because the destructor would discard an error reported here.
        if (!descriptor.close()) {
            failWith(errno);
            qCDebug(QUILLON_MBOX_LOG) << "Cannot close" << path << writeFailure.reason();
            return false;
        }
        if (!isNamed()) {
            qCDebug(QUILLON_MBOX_LOG) << path << "was replaced by another file while written";
            // No system call failed, so there is no reason or error number to pass on.
            writeFailure = Outcome::failure(MBox::WriteError, QString());
            return false;
        }
        syncDirectoryOf(path);
        // Set only after every check, as it stops the destructor from removing the file.
        kept = true;
        return true;
    }

    // The last step that failed, a WriteError with the system's reason.
    const Outcome &failure() const { return writeFailure; }

private:
    void failWith(int error)
    {
        writeFailure = Outcome::failure(MBox::WriteError, systemErrorString(error), error);
    }

    // Whether the path still names the file created.
    bool isNamed() const
    {
        struct stat info
        {
        };
        // lstat does not follow links, so a symbolic link put at the name counts as another file.
        return created && ::lstat(encodedPath.constData(), &info) == 0 && info.st_dev == device
            && info.st_ino == inode;
    }

    const QString path;
    // Declared before the descriptor, whose initialiser already uses it; members are initialised
    // in order of declaration.
    const QByteArray encodedPath;
    Descriptor descriptor;
    dev_t device = 0;
    ino_t inode = 0;
    bool created = false;
    qint64 written = 0;
    bool kept = false;
    Outcome writeFailure;
};

Outcome copyData(int from, NewFile &to, const QString &source,
                 const std::function<void()> &betweenChunks)
{
    // With nothrow, a failed allocation gives null and becomes an ordinary failure instead of an
    // exception.
    const std::unique_ptr<char[]> chunk(new (std::nothrow) char[copyChunkSize]);
    if (!chunk) {
        qCDebug(QUILLON_MBOX_LOG) << "Not enough memory to copy" << source;
        return Outcome::failure(MBox::OutOfMemoryError, QString());
    }
    // Ends at end of file, when read returns 0. With full reads, a file of 2.5 MiB takes chunks of
    // 1, 1 and 0.5 MiB, and the callback runs three times, after the last chunk too.
    for (qint64 offset = 0;;) {
        const ssize_t count = ::read(from, chunk.get(), size_t(copyChunkSize));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            const QString reason = systemErrorString(error);
            qCDebug(QUILLON_MBOX_LOG)
                << "Read error in" << source << "at offset" << offset << reason;
            return Outcome::failure(MBox::ReadError, reason, error);
        }
        if (count == 0)
            return {};
        if (!to.write(chunk.get(), count))
            return to.failure();
        offset += count;
        if (betweenChunks)
            betweenChunks();
    }
}

} // namespace

Outcome writeFolderCopy(const QString &source, const QString &target, const QByteArray &tail,
                        const std::function<void()> &betweenChunks)
{
    mode_t permissions = 0;
    const Result<int> opened = openSource(source, &permissions);
    if (!opened)
        return opened.status();
    const Descriptor from(opened.value());
    NewFile to(target);
    if (!to.isValid()) {
        // Still the errno of the constructor's failed call, so it must be read before anything
        // else runs.
        const int error = errno;
        const QString reason = systemErrorString(error);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot create" << target << reason;
        return Outcome::failure(error == EEXIST ? MBox::TargetExistsError : MBox::WriteError,
                                reason, error);
    }
    if (const Outcome copied = copyData(from.get(), to, source, betweenChunks); !copied)
        return copied;
    // The owner can always write the copy: a source with mode 0444 gives 0644, while 0640 stays as
    // it is.
    if (!to.write(tail.constData(), tail.size()) || !to.finish(permissions | S_IWUSR))
        return to.failure();
    return {};
}

} // namespace Quillon
