#ifndef QUILLON_SEPARATORCHECK_P_H
#define QUILLON_SEPARATORCHECK_P_H

#include "namedfile_p.h"
#include "separatorline_p.h"

#include <quillon/mboxentry.h>

#include <QByteArray>
#include <QList>

namespace Quillon {

// Tests the lines at given offsets of a folder for separator lines. It reads
// through an unbuffered handle of its own, one positioned read of a few
// hundred bytes a line into a buffer it keeps, where the mailbox's buffered
// handle would seek and read a block of its buffer's size each time.
class SeparatorCheck
{
public:
    explicit SeparatorCheck(QFile &mboxFile);

    // Whether a separator line begins at offset; logs where none does.
    bool at(quint64 offset);
    bool allAt(const QList<MBoxEntry> &entries);

    bool isSeparatorAt(quint64 offset) { return isSeparatorLine(lineViewAt(offset)); }
    // Whether a separator line begins at offset, after the one line feed
    // that an append to a non-empty file puts first.
    bool beginsMessage(quint64 offset);

    QByteArray lineAt(quint64 offset) { return lineViewAt(offset).toByteArray(); }

private:
    // The line at offset, valid until the next call.
    QByteArrayView lineViewAt(quint64 offset);

    QFile &mboxFile;
    NamedFile file;
    QByteArray buffer;
    QByteArray lineThroughMailbox;
};

} // namespace Quillon

#endif
