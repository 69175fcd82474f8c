#include "separatorcheck_p.h"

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
    return isSeparatorAt(offset) || (lineAt(offset) == "\n" && isSeparatorAt(offset + 1));
}

QByteArray SeparatorCheck::lineAt(quint64 offset)
{
    if (!file.isOpen())
        return mboxFile.seek(qint64(offset)) ? mboxFile.readLine() : QByteArray();
    if (!file.seek(qint64(offset)))
        return {};
    QByteArray line;
    for (qint64 readSize = separatorLookAhead;; readSize *= separatorLookAheadGrowth) {
        const qsizetype filled = line.size();
        line.resize(filled + readSize);
        const qint64 got = file.read(line.data() + filled, readSize);
        line.resize(filled + qMax<qint64>(got, 0));
        const qsizetype lineFeed = line.indexOf('\n', filled);
        if (lineFeed >= 0)
            return line.left(lineFeed + 1);
        if (got < readSize || !mayBeSeparatorLine(line))
            return line;
    }
}

} // namespace Quillon
