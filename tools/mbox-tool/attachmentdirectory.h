#ifndef MBOXTOOL_ATTACHMENTDIRECTORY_H
#define MBOXTOOL_ATTACHMENTDIRECTORY_H

#include <QByteArray>
#include <QString>

// The directory that extract writes into, held open, so that every file is
// made in it, by a name of one component, and never through a link or over
// a file that is there.
class AttachmentDirectory
{
public:
    AttachmentDirectory() = default;
    ~AttachmentDirectory();
    AttachmentDirectory(const AttachmentDirectory &) = delete;
    AttachmentDirectory &operator=(const AttachmentDirectory &) = delete;

    // Makes the directory (mode 0700) when it is missing, its parent being
    // there, and opens it. Returns the exit code of a printed error, or Success.
    int open(const QString &directory);

    // Writes bytes to a new file of mode 0600 named name, which holds no '/'
    // and is neither "." nor "..". When a file (or a link) has that name,
    // the next free one of "name (2).ext", "name (3).ext", ... is taken.
    // Sets written to the name used. A file left half written is removed.
    int writeNewFile(const QString &name, const QByteArray &bytes, QString &written);

private:
    QString directory;
    int descriptor = -1;
};

#endif
