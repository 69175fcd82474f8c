/*
 * Answers questions about files, and removes them, through system calls on the bytes that
 * encodeName() gives for a name. The tests share statOf(), which follows symbolic links, so a link
 * whose target is gone counts as missing.
 */
#include "files.h"

#include <quillon/filenames.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool statOf(const QString &fileName, struct stat &info)
{
    return ::stat(Quillon::FileNames::encodeName(fileName).constData(), &info) == 0;
}

} // namespace

bool fileExists(const QString &fileName)
{
    struct stat info
    {
    };
    return statOf(fileName, info);
}

qint64 fileSize(const QString &fileName)
{
    struct stat info
    {
    };
    return statOf(fileName, info) ? qint64(info.st_size) : -1;
}

bool isDirectory(const QString &fileName)
{
    struct stat info
    {
    };
    return statOf(fileName, info) && S_ISDIR(info.st_mode);
}

// Removes a symbolic link itself, not the file it leads to.
bool removeFile(const QString &fileName)
{
    return ::unlink(Quillon::FileNames::encodeName(fileName).constData()) == 0;
}

QString canonicalFileName(const QString &fileName)
{
    // Given a null buffer, realpath() allocates the result with malloc(), hence the release with
    // free().
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(Quillon::FileNames::encodeName(fileName).constData(), nullptr), &std::free);
    return resolved ? Quillon::FileNames::decodeName(resolved.get()) : QString();
}

bool sameFile(const QString &first, const QString &second)
{
    struct stat one
    {
    };
    struct stat other
    {
    };
    // Inode numbers are unique only within one device, so both must match; hard links to one file
    // count as the same.
    return statOf(first, one) && statOf(second, other) && one.st_dev == other.st_dev
        && one.st_ino == other.st_ino;
}
