#include "parameters_p.h"

#include "charsets_p.h"
#include "text_p.h"

#include <QHash>

#include <algorithm>

namespace Vellum::Parameters {

namespace {

// One "name=value" as written; RFC 2231 splits a long value over "name*0", "name*1"...
struct Piece
{
    int index = -1; // the number of an RFC 2231 continuation, -1 for a whole value
    bool extended = false; // "name*" or "name*N*": percent escapes, maybe a charset prefix
    QByteArray value;
};

struct PieceGroup
{
    QByteArray name;
    QList<Piece> pieces;
};

// "%41" is "A"; a '%' without two hex digits after it stays as it stands.
QByteArray percentDecoded(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '%' && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0
            && hexValue(text.at(i + 2)) >= 0) {
            result.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            result.append(c);
        }
    }
    return result;
}

// Reads a value from left to right: words, quoted strings and comments, up to a ';'.
class Scanner
{
public:
    explicit Scanner(const QByteArray &text) : m_text(text) { }

    bool atEnd() const { return m_pos >= m_text.size(); }

    // Everything up to the next ';' or @p stop outside comments, blanks and comments left out.
    QByteArray word(char stop)
    {
        QByteArray result;
        while (!atEnd()) {
            const char c = m_text.at(m_pos);
            if (c == ';' || c == stop)
                break;
            if (c == '(') {
                m_pos = skipComment(m_text, m_pos);
                continue;
            }
            if (!isBlank(c))
                result.append(c);
            ++m_pos;
        }
        return result;
    }

    // A quoted string with its escapes undone, or the literal text up to the next ';' without
    // surrounding blanks: mail programs leave names with blanks in them unquoted.
    QByteArray value()
    {
        skipBlanks();
        if (!atEnd() && m_text.at(m_pos) == '"')
            return quotedString();
        const qsizetype begin = m_pos;
        while (!atEnd() && m_text.at(m_pos) != ';')
            ++m_pos;
        return withoutTrailingComment(m_text.mid(begin, m_pos - begin).trimmed());
    }

    // Passes the ';' at the position, or the rest of a parameter that ended early.
    void skipToNextParameter()
    {
        while (!atEnd() && m_text.at(m_pos) != ';')
            ++m_pos;
        if (!atEnd())
            ++m_pos;
    }

    bool consume(char c)
    {
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

private:
    // "us-ascii (a comment)" is "us-ascii"; parentheses inside a word, as in "a(1).txt", stay.
    static QByteArray withoutTrailingComment(QByteArray value)
    {
        const qsizetype open = value.lastIndexOf('(');
        if (open > 0 && isBlank(value.at(open - 1)) && value.endsWith(')'))
            value = value.left(open).trimmed();
        return value;
    }

    void skipBlanks()
    {
        while (!atEnd() && isBlank(m_text.at(m_pos)))
            ++m_pos;
    }

    // An unclosed quote runs to the end of the value.
    QByteArray quotedString()
    {
        Q_ASSERT(m_text.at(m_pos) == '"');
        QByteArray result;
        for (++m_pos; !atEnd(); ++m_pos) {
            const char c = m_text.at(m_pos);
            if (c == '"') {
                ++m_pos;
                break;
            }
            if (c == '\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            result.append(m_text.at(m_pos));
        }
        return result;
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

// Splits "name*2*" into "name", 2 and extended; a name with other stars stays as written.
bool readName(QByteArray name, QByteArray *baseName, Piece *piece)
{
    piece->extended = name.endsWith('*');
    if (piece->extended)
        name.chop(1);
    const qsizetype star = name.lastIndexOf('*');
    constexpr qsizetype maxIndexDigits = 6;
    if (star > 0) {
        const QByteArray digits = name.mid(star + 1);
        const bool isIndex = !digits.isEmpty() && digits.size() <= maxIndexDigits
            && std::all_of(digits.begin(), digits.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
        if (isIndex) {
            piece->index = digits.toInt();
            name.truncate(star);
        }
    }
    *baseName = name.toLower();
    return !baseName->isEmpty();
}

// "utf-8'en'%E2%82%AC": the charset (the language is of no use here) and the escaped bytes.
void readExtendedValue(QByteArrayView value, Parameter *parameter)
{
    const qsizetype firstQuote = value.indexOf('\'');
    const qsizetype secondQuote = firstQuote < 0 ? -1 : value.indexOf('\'', firstQuote + 1);
    if (secondQuote < 0) {
        parameter->bytes += percentDecoded(value);
        return;
    }
    parameter->charset = value.first(firstQuote).toByteArray().trimmed().toLower();
    parameter->bytes += percentDecoded(value.sliced(secondQuote + 1));
}

// The pieces of one name as one parameter. The RFC 2231 form wins over a plain value beside
// it, which programs add for readers that do not know RFC 2231.
Parameter joined(const PieceGroup &group)
{
    Parameter parameter;
    parameter.name = group.name;
    const QList<Piece> &pieces = group.pieces;

    const auto whole = std::find_if(pieces.begin(), pieces.end(), [](const Piece &piece) {
        return piece.index < 0 && piece.extended;
    });
    if (whole != pieces.end()) {
        parameter.extended = true;
        readExtendedValue(whole->value, &parameter);
        return parameter;
    }

    QList<Piece> continuations;
    for (const Piece &piece : pieces) {
        if (piece.index >= 0)
            continuations.append(piece);
    }
    if (continuations.isEmpty()) {
        parameter.bytes = pieces.first().value;
        return parameter;
    }
    std::stable_sort(continuations.begin(), continuations.end(),
                     [](const Piece &a, const Piece &b) { return a.index < b.index; });
    int previousIndex = -1;
    for (const Piece &piece : continuations) {
        if (piece.index == previousIndex)
            continue; // a number given twice: the first counts
        const bool first = previousIndex < 0;
        previousIndex = piece.index;
        if (!piece.extended) {
            parameter.bytes += piece.value;
        } else if (first) {
            readExtendedValue(piece.value, &parameter);
        } else {
            parameter.bytes += percentDecoded(piece.value);
        }
        parameter.extended = parameter.extended || piece.extended;
    }
    return parameter;
}

} // namespace

QString Parameter::text() const
{
    if (extended)
        return Charsets::toText(bytes, charset);
    return decodeEncodedWords(bytes);
}

const Parameter *ParsedValue::find(QByteArrayView name) const
{
    for (const Parameter &parameter : parameters) {
        if (name.compare(parameter.name, Qt::CaseInsensitive) == 0)
            return &parameter;
    }
    return nullptr;
}

ParsedValue parse(const QByteArray &rawValue)
{
    ParsedValue result;
    Scanner scanner(rawValue);
    result.token = scanner.word(';').toLower();
    scanner.skipToNextParameter();

    QList<PieceGroup> groups;
    QHash<QByteArray, qsizetype> groupOfName;
    while (!scanner.atEnd()) {
        const QByteArray name = scanner.word('=');
        if (!scanner.consume('=')) {
            scanner.skipToNextParameter();
            continue;
        }
        Piece piece;
        QByteArray baseName;
        const bool named = readName(name, &baseName, &piece);
        piece.value = scanner.value();
        scanner.skipToNextParameter();
        if (!named)
            continue;
        const auto known = groupOfName.constFind(baseName);
        if (known == groupOfName.cend()) {
            groupOfName.insert(baseName, groups.size());
            groups.append({baseName, {piece}});
        } else {
            groups[*known].pieces.append(piece);
        }
    }
    result.parameters.reserve(groups.size());
    for (const PieceGroup &group : groups)
        result.parameters.append(joined(group));
    return result;
}

} // namespace Vellum::Parameters
