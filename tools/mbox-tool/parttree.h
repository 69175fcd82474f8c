#ifndef MBOXTOOL_PARTTREE_H
#define MBOXTOOL_PARTTREE_H

#include <vellum/message.h>

#include <QList>
#include <QString>

// One content of a message's MIME tree and the number it goes by: the
// message itself is "1", its parts "1.1", "1.2", theirs "1.2.1". The message
// inside a message/rfc822 part is that part's one child, so that its own
// parts are numbered below it.
struct NumberedPart
{
    QString number;
    const Vellum::Content *content = nullptr;
};

// Every content of the message, depth-first in order, the message first.
QList<NumberedPart> numberedParts(const Vellum::Message &message);

// The name of the transfer encoding as a header writes it ("base64");
// for one Vellum cannot undo, the header's value.
QString transferEncodingName(const Vellum::Content &content);

#endif
