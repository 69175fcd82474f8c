#ifndef MBOXTOOL_ATTACHMENTCOUNT_H
#define MBOXTOOL_ATTACHMENTCOUNT_H

#include <QByteArrayView>

// How many attachments Vellum finds in the message (its text as stored,
// without the separator line), as Message::attachments() counts them.
qsizetype attachmentCount(QByteArrayView text);

#endif
