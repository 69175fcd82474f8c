/*
 * The reference-counted payload that copies of an entry share; all zeros until it is filled in.
 */
#ifndef QUILLON_MBOXENTRY_P_H
#define QUILLON_MBOXENTRY_P_H

#include <quillon/mboxentry.h>

#include <QSharedData>

namespace Quillon {

class MBoxEntryData : public QSharedData
{
public:
    quint64 offset = 0;
    quint64 messageSize = 0;
    quint64 separatorSize = 0;
};

} // namespace Quillon

#endif
