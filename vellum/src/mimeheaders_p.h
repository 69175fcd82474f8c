#ifndef VELLUM_MIMEHEADERS_P_H
#define VELLUM_MIMEHEADERS_P_H

#include "headers_p.h"
#include "parameters_p.h"

namespace Vellum::Headers {

// The MIME headers read their value on first use, as the address headers do: a header-only
// parse of a message never pays for them.
class ParameterizedPrivate : public BasePrivate
{
public:
    using BasePrivate::BasePrivate;

    const Parameters::ParsedValue &parsedValue() const;

    mutable Parameters::ParsedValue value;
    mutable bool parsed = false;
};

class ContentTypePrivate : public ParameterizedPrivate
{
public:
    using ParameterizedPrivate::ParameterizedPrivate;
};

class ContentDispositionPrivate : public ParameterizedPrivate
{
public:
    using ParameterizedPrivate::ParameterizedPrivate;
};

class ContentTransferEncodingPrivate : public ParameterizedPrivate
{
public:
    using ParameterizedPrivate::ParameterizedPrivate;
};

/** Whether @p mimeType is "type/subtype" with both words made of token characters. */
bool isReadableMimeType(QByteArrayView mimeType);

} // namespace Vellum::Headers

#endif
