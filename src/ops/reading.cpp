#include "mbox_p.h"

namespace Quillon {

QByteArray MBox::readRawMessage(const MBoxEntry &)
{
    return {};
}

QByteArray MBox::readMessageHeaders(const MBoxEntry &)
{
    return {};
}

std::unique_ptr<Vellum::Message> MBox::readMessage(const MBoxEntry &)
{
    return {};
}

} // namespace Quillon
