/*
 * Turns what fstat or stat reports into a FolderState through one helper, so that states taken by
 * descriptor and by name can be compared field by field.
 */
#include "folderstate_p.h"

#include "filename_p.h"

#include <sys/stat.h>

namespace Quillon {

namespace {

FolderState stateOf(const struct stat &status)
{
    FolderState state;
    state.device = quint64(status.st_dev);
    state.inode = quint64(status.st_ino);
    state.size = quint64(status.st_size);
    // Widened before multiplying to keep the product in 64 bits: 2 s and 5 ns give 2000000005.
    state.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.known = true;
    return state;
}

} // namespace

FolderState FolderState::of(int fd)
{
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return {};
    return stateOf(status);
}

FolderState FolderState::ofName(const QString &name)
{
    struct stat status;
    if (::stat(nativeFileName(name).constData(), &status) != 0)
        return {};
    return stateOf(status);
}

} // namespace Quillon
