#ifndef QUILLON_FOLDERSTATE_P_H
#define QUILLON_FOLDERSTATE_P_H

#include <QString>

namespace Quillon {

// What the mailbox knows of its folder file as it last left it: which file it
// is (device and inode), how long it was and when it was last changed.
struct FolderState
{
    quint64 device = 0;
    quint64 inode = 0;
    quint64 size = 0;
    qint64 modifiedNs = 0;
    bool known = false;

    // The state of the open file; not known when the system cannot tell.
    static FolderState of(int fd);
    // The state of the file the name reaches now, its links followed; not
    // known when it is missing or cannot be looked at.
    static FolderState ofName(const QString &name);

    bool isSameFile(const FolderState &other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    // The same file, neither grown nor changed since this state was taken.
    bool isUnchangedIn(const FolderState &now) const
    {
        return isSameFile(now) && size == now.size && modifiedNs == now.modifiedNs;
    }
};

} // namespace Quillon

#endif
