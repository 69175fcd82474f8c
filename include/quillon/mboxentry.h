#ifndef QUILLON_MBOXENTRY_H
#define QUILLON_MBOXENTRY_H

#include <quillon/quillonmbox_export.h>

#include <QSharedDataPointer>
#include <QtGlobal>

namespace Quillon {

class MBoxEntryData;

/**
 * Names one message of a mailbox: where its separator line begins, how long
 * that line is and how long the message is.
 *
 * Entries are implicitly shared values; copying one copies no field. Two
 * entries are equal when their offsets are equal. Only MBox fills in the
 * sizes; an entry built from an offset alone can still be used to read the
 * message at that offset.
 */
class QUILLONMBOX_EXPORT MBoxEntry
{
public:
    /** An entry with offset and both sizes 0; it is not valid. */
    MBoxEntry();
    /** An entry naming the message whose separator line begins at @p offset; both sizes are 0. */
    explicit MBoxEntry(quint64 offset);
    /** Shares @p other's values; nothing is copied. */
    MBoxEntry(const MBoxEntry &other);
    /** Shares @p other's values; nothing is copied. */
    MBoxEntry &operator=(const MBoxEntry &other);
    ~MBoxEntry();

    /** True when both entries have the same offset; the sizes are not compared. */
    bool operator==(const MBoxEntry &other) const;
    /** True when the offsets differ. */
    bool operator!=(const MBoxEntry &other) const;

    /** True when the message size is not 0. */
    bool isValid() const;

    /** Byte position of the message's separator line. */
    quint64 messageOffset() const;
    /**
     * Length of the message in bytes, as counted when the entry was made.
     *
     * The ways an entry is made count differently, and the counts are kept:
     * an entry that MBox::appendMessage() returns counts the message's text
     * (after `>From ` quoting), one that MBox::appendStoredMessage() returns
     * the bytes it was given after the separator line, while an entry of a
     * loaded folder counts the bytes from the end of its separator line to
     * the next separator line (or the end of the file) less two, the line
     * feeds that end the message and the empty line after it. So the same
     * message saved and loaded again may count one byte less when its text
     * ended in a line feed, or more when empty lines follow it. Neither count is needed to read the
     * message: MBox reads it from its offset either way.
     */
    quint64 messageSize() const;
    /** Length of the separator line, its line break included. */
    quint64 separatorSize() const;

private:
    friend class MBox;
    friend class MBoxPrivate;
    QSharedDataPointer<MBoxEntryData> d;
};

} // namespace Quillon

Q_DECLARE_TYPEINFO(Quillon::MBoxEntry, Q_RELOCATABLE_TYPE);

#endif
