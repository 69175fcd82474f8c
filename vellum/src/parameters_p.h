#ifndef VELLUM_PARAMETERS_P_H
#define VELLUM_PARAMETERS_P_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace Vellum::Parameters {

/**
 * One parameter of a MIME header value, its RFC 2231 pieces joined: "name*0*=utf-8''a%20;
 * name*1=b" is one parameter "name" with the bytes "a b" in charset "utf-8".
 */
struct Parameter
{
    QByteArray name; ///< in lower case, without the RFC 2231 marks
    QByteArray bytes; ///< the value unquoted, percent escapes of RFC 2231 undone
    QByteArray charset; ///< named by RFC 2231's charset'language' prefix; empty when none
    bool extended = false; ///< written in RFC 2231 form: no encoded words in it

    /** The value as text: in its RFC 2231 charset, or else with encoded words decoded. */
    QString text() const;
};

/** A value such as "text/plain; charset=utf-8": its leading word and its parameters. */
struct ParsedValue
{
    QByteArray token; ///< the leading word in lower case, comments and blanks taken out
    QList<Parameter> parameters; ///< in the order their names first appear, each name once

    /** The parameter named @p name (without regard to case), or null. */
    const Parameter *find(QByteArrayView name) const;
};

/**
 * Reads @p rawValue. Values may be quoted or not; parameters without '=' are passed over, and
 * of a name given twice the first counts. Never fails; time is linear in the size of the value
 * (apart from ordering the RFC 2231 pieces of one name).
 */
ParsedValue parse(const QByteArray &rawValue);

} // namespace Vellum::Parameters

#endif
