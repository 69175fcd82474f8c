#ifndef VELLUM_ADDRESSPARSER_P_H
#define VELLUM_ADDRESSPARSER_P_H

#include <vellum/headers.h>

#include <QByteArray>
#include <QList>

namespace Vellum {

/**
 * Reads an unfolded address-list value (mailboxes, groups, comments, obsolete forms) into its
 * mailboxes. Parts that are no mailbox are left out.
 */
QList<Headers::Mailbox> parseMailboxList(const QByteArray &value);

} // namespace Vellum

#endif
