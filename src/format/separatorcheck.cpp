/*
 * Decides whether separator lines stand at given offsets of a folder. The tests all get their line
 * from lineViewAt(), which fills a reused buffer by positioned reads, or goes through the
 * mailbox's own handle, moving its position, if the second open failed.
 */
#include "separatorcheck_p.h"

#include "descriptorio_p.h"
#include "logging_p.h"

#include <algorithm>

namespace Quillon {

SeparatorCheck::SeparatorCheck(QFile &mboxFile) : mboxFile(mboxFile), file(mboxFile.fileName())
{
    if (!file.open(QIODeviceBase::ReadOnly | QIODeviceBase::Unbuffered))
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open" << file.fileName() << "a second time"
                                  << file.errorString() << "- reading through the mailbox";
}

bool SeparatorCheck::at(quint64 offset)
{
    if (isSeparatorLine(lineAt(offset)))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Found invalid separator at:" << offset;
    return false;
}

bool SeparatorCheck::allAt(const QList<MBoxEntry> &entries)
{
    return std::all_of(entries.cbegin(), entries.cend(),
                       [&](const MBoxEntry &entry) { return at(entry.messageOffset()); });
}

bool SeparatorCheck::beginsMessage(quint64 offset)
{
    // With "\nFrom a 10:20" at offset 50, the line there is a lone line feed, so offset 51 is
    // tested.
    return isSeparatorAt(offset) || (lineAt(offset) == "\n" && isSeparatorAt(offset + 1));
}

QByteArrayView SeparatorCheck::lineViewAt(quint64 offset)
{
    if (!file.isOpen()) {
        lineThroughMailbox = mboxFile.seek(qint64(offset)) ? mboxFile.readLine() : QByteArray();
        return lineThroughMailbox;
    }
    qsizetype filled = 0;
    // Reads 256 bytes, then the next 1024, then 4096: two rounds reach byte 1280 of the line.
    for (qint64 readSize = separatorLookAhead;; readSize *= separatorLookAheadGrowth) {
        if (buffer.size() < filled + readSize)
            buffer.resize(filled + readSize);
        const qint64 got = readAt(file.handle(), buffer.data() + filled, quint64(readSize),
                                  offset + quint64(filled));
        const qsizetype lineStart = filled;
        filled += qsizetype(qMax<qint64>(got, 0));
        const QByteArrayView line(buffer.constData(), filled);
        const qsizetype lineFeed = line.indexOf('\n', lineStart);
        if (lineFeed >= 0)
            return line.first(lineFeed + 1);
        // A short read is the end of the file or an error. Otherwise reading stops once the
        // verdict is certain, so the returned line may lack its end.
        if (got < readSize || !mayBeSeparatorLine(line))
            return line;
    }
}

} // namespace Quillon
