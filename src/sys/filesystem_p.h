#ifndef QUILLON_FILESYSTEM_P_H
#define QUILLON_FILESYSTEM_P_H

#include "outcome_p.h"

#include <QString>

namespace Quillon {

// What a path names, its symbolic links followed.
struct PathStatus
{
    enum Kind {
        Missing,
        RegularFile,
        NotRegular, // a FIFO, a device, a directory, a socket
        Unknown, // it cannot be looked at: opening it will tell why
    };
    Kind kind = Unknown;
    const char *description = ""; // for NotRegular: what it is, as "a FIFO"
};
PathStatus pathStatus(const QString &path);

// Whether the open descriptor is a regular file.
bool isRegularFile(int descriptor);

// Keeps a file open while it lives, so that its inode cannot be freed and
// handed to another file, and tells whether a path still names that file.
class HeldFile
{
public:
    HeldFile() = default;
    ~HeldFile() { close(); }
    Q_DISABLE_COPY_MOVE(HeldFile)

    // Opens the entry at path, a symbolic link not followed; false, with errno set, when it cannot.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return descriptor >= 0; }
    // Whether path names the file held now.
    bool isNamedBy(const QString &path) const;
    // Sets the file's modification time to now; false, with errno set, when it cannot.
    bool touch();

private:
    int descriptor = -1;
};

// Creates path as an empty folder, readable and writable by its owner only
// (less what the umask takes), unless something exists there already; an
// existing file is left as it is. An OpenError with the system's reason when it cannot.
Outcome createFolderIfMissing(const QString &path);

// The path with its own chain of symbolic links followed: the file that
// opening it reaches, named the way a lock program names it. Directories on
// the way stay as they are; a path that is no link is returned unchanged.
QString followSymbolicLinks(const QString &path);

// The text of an errno value.
QString systemErrorString(int error);

} // namespace Quillon

#endif
