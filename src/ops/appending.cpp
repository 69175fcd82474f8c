#include "mbox_p.h"

namespace Quillon {

MBoxEntry MBox::appendMessage(const Vellum::Message::Ptr &)
{
    return {};
}

bool MBox::save(const QString &)
{
    return false;
}

} // namespace Quillon
