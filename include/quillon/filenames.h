#ifndef QUILLON_FILENAMES_H
#define QUILLON_FILENAMES_H

#include <quillon/quillonmbox_export.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QIODeviceBase>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

/**
 * File names whose bytes need not be UTF-8, in the form the library takes.
 *
 * The system's file names are bytes. Qt's own conversion replaces the bytes
 * that are not UTF-8, so that such a name would open another file or none.
 * MBox takes a name as a QString in which each byte b that is not part of a
 * UTF-8 sequence is the lone surrogate QChar(0xDC00 + b) (U+DC80 to U+DCFF),
 * the form that Python's os.fsdecode gives. These functions turn a name's
 * bytes, as a program's command line or a directory listing holds them, into
 * that form and back, and open a file by such a name.
 */
class QUILLONMBOX_EXPORT FileNames
{
public:
    FileNames() = delete;

    /**
     * The QString form of the name whose bytes are @p bytes. Every name the
     * system can hold has one, which encodeName() turns back into the same bytes.
     */
    static QString decodeName(QByteArrayView bytes);

    /**
     * The bytes of the name @p fileName: its text as UTF-8, each U+DC80 to
     * U+DCFF that is not the second half of a surrogate pair as the one byte
     * it stands for. Fit for the system's calls and for output.
     */
    static QByteArray encodeName(const QString &fileName);

    /**
     * Opens @p file, which must be closed, on the file whose name's bytes
     * encodeName() gives for @p fileName, in @p mode as QFile::open() takes
     * it: writing creates a missing file (mode 0666 less the umask) unless
     * ExistingOnly is given, WriteOnly alone truncates, NewOnly fails when
     * the file exists. The file keeps no name of its own (its fileName() is
     * empty) and is closed when @p file is closed or destroyed. Returns false,
     * @p file left closed, when it cannot be opened; @p errorString, when not
     * null, then receives the system's reason.
     */
    static bool open(QFile &file, const QString &fileName, QIODeviceBase::OpenMode mode,
                     QString *errorString = nullptr);
};

} // namespace Quillon

#endif
