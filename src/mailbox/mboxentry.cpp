/*
 * Gives read access to an entry's payload; only the constructor taking an offset writes to it
 * here.
 */
#include "mboxentry_p.h"

namespace Quillon {

MBoxEntry::MBoxEntry() : d(new MBoxEntryData) { }

MBoxEntry::MBoxEntry(quint64 offset) : d(new MBoxEntryData)
{
    d->offset = offset;
}

MBoxEntry::MBoxEntry(const MBoxEntry &other) = default;

MBoxEntry &MBoxEntry::operator=(const MBoxEntry &other) = default;

MBoxEntry::~MBoxEntry() = default;

// Sizes are left out: two entries at one offset are equal even when one was made from the offset
// alone.
bool MBoxEntry::operator==(const MBoxEntry &other) const
{
    return d->offset == other.d->offset;
}

bool MBoxEntry::operator!=(const MBoxEntry &other) const
{
    return !(*this == other);
}

// An entry made from just an offset has size 0 and so is not valid.
bool MBoxEntry::isValid() const
{
    return d->messageSize != 0;
}

quint64 MBoxEntry::messageOffset() const
{
    return d->offset;
}

quint64 MBoxEntry::messageSize() const
{
    return d->messageSize;
}

quint64 MBoxEntry::separatorSize() const
{
    return d->separatorSize;
}

} // namespace Quillon
