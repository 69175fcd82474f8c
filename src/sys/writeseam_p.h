#ifndef QUILLON_WRITESEAM_P_H
#define QUILLON_WRITESEAM_P_H

#include <QString>

namespace Quillon {

// The one way by which the journal, the block mover, a purge's cut, a save
// and recovery change a file on disk, so that a test can count, record or
// stop those changes one by one. The base class makes the real calls.
class WriteSeam
{
public:
    WriteSeam() = default;
    virtual ~WriteSeam();
    Q_DISABLE_COPY_MOVE(WriteSeam)

    // All of size bytes at offset; false with errno set on failure.
    virtual bool write(int fd, const char *data, quint64 size, quint64 offset);
    // Appends at the file's end with O_APPEND semantics; the offset where
    // data begins, or -1 with errno set. What of data was written before a
    // failure is cut off again, unless another writer's bytes follow it.
    virtual qint64 append(int fd, const char *data, quint64 size);
    virtual bool truncate(int fd, quint64 size);
    virtual bool syncData(int fd); // fdatasync
    virtual bool syncDirectoryOf(const QString &filePath);
    // Creates a new file (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC plus flags); the descriptor or -1.
    virtual int createFile(const QString &path, int flags, unsigned mode);
    virtual bool removeFile(const QString &path);

    // The seam in use (the real one unless a test put another in place).
    static WriteSeam &current();
};

// Puts a seam in place for its scope (tests only; not thread-safe, process-wide).
class ScopedWriteSeam
{
public:
    explicit ScopedWriteSeam(WriteSeam &seam);
    ~ScopedWriteSeam();
    Q_DISABLE_COPY_MOVE(ScopedWriteSeam)

private:
    WriteSeam *const previous;
};

} // namespace Quillon

#endif
