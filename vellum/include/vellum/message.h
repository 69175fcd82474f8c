#ifndef VELLUM_MESSAGE_H
#define VELLUM_MESSAGE_H

#include <vellum/vellum_export.h>

#include <memory>

namespace Vellum {

class VELLUM_EXPORT Message
{
public:
    using Ptr = std::shared_ptr<Message>;

    Message();
    virtual ~Message();
};

} // namespace Vellum

#endif
