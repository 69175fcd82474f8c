#ifndef QUILLON_FILENAME_P_H
#define QUILLON_FILENAME_P_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace Quillon {

// File names cross the interface as QString, and the system's names are bytes
// that need not be UTF-8. A byte that is not part of a UTF-8 sequence is
// carried as the lone surrogate U+DC80 to U+DCFF (the byte plus 0xDC00), so
// that every name the system can hold has one QString form that turns back
// into the same bytes. Qt's own conversion replaces such bytes, which would
// open or make another file.
QByteArray nativeFileName(QStringView name);
QString fileNameFromNative(QByteArrayView bytes);

// The name made absolute against the current directory, as text only: no
// link is followed and nothing need exist.
QString absoluteFileName(const QString &name);

// The name with every symbolic link and "." or ".." resolved; empty when
// the file does not exist or cannot be reached.
QString canonicalFileName(const QString &name);

// The journal's name beside the folder (see JournalFile for where else it
// may lie): beside the file the name reaches, so that every name of one
// folder finds the same journal.
QString journalFileName(const QString &folderName);

} // namespace Quillon

#endif
