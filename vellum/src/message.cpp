#include <vellum/message.h>

namespace Vellum {

Message::Message() = default;
Message::~Message() = default;

} // namespace Vellum
