#ifndef QUILLON_NAMEDFILE_P_H
#define QUILLON_NAMEDFILE_P_H

#include "outcome_p.h"

#include <QFile>

namespace Quillon {

// A QFile that opens its name with the name's own bytes (nativeFileName), so
// that a name that is not UTF-8 opens the file it names. It keeps its name
// while it is open and after it is closed.
class NamedFile : public QFile
{
public:
    NamedFile() = default;
    explicit NamedFile(const QString &name) : name(name) { }

    // Only while the file is closed.
    void setFileName(const QString &fileName);
    QString fileName() const override { return name; }
    using QFile::open;
    // As QFile::open: writing creates a missing file unless ExistingOnly is
    // given, WriteOnly alone truncates, NewOnly fails when the file exists.
    bool open(OpenMode mode) override;
    // Closes the file, then removes it by its name's bytes.
    bool remove();

private:
    QString name;
};

// Opens file, which must be closed, on the file of the name's own bytes as
// QFile::open() would open it in mode; the file keeps no name. An OpenError
// with the reason when it cannot.
Outcome openByName(QFile &file, const QString &name, QIODeviceBase::OpenMode mode);

// What QFile's static functions do, by the name's own bytes.
bool fileExists(const QString &name);
bool removeFile(const QString &name);
// The size of the file the name reaches; -1 when it cannot be looked at.
qint64 fileSize(const QString &name);

} // namespace Quillon

#endif
