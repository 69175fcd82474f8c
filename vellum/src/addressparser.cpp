#include "addressparser_p.h"

#include "text_p.h"

#include <algorithm>
#include <vector>

namespace Vellum {

namespace {

enum class TokenKind { Word, Quoted, DomainLiteral, Comment, Special };

// A token names its bytes in the value instead of copying them, so that a value of megabytes
// costs one small record per token.
struct Token
{
    TokenKind kind;
    qsizetype begin; // first byte, the opening quote, bracket or parenthesis included
    qsizetype end; // one past the last byte, the closing one included when there is one
};

using Tokens = std::vector<Token>;

struct Span
{
    qsizetype begin;
    qsizetype end;
};

bool isSpecialByte(char c)
{
    switch (c) {
    case '<':
    case '>':
    case '@':
    case ',':
    case ':':
    case ';':
        return true;
    default:
        return false;
    }
}

bool isWordByte(char c)
{
    switch (c) {
    case '(':
    case ')':
    case '"':
    case '[':
    case ']':
    case '\\':
        return false;
    default:
        return !isBlank(c) && !isSpecialByte(c);
    }
}

bool isAtext(char c)
{
    return isWordByte(c) && c != '.';
}

// Unterminated quoted strings, comments and domain literals run to the end of the value.
qsizetype skipQuoted(const QByteArray &value, qsizetype i)
{
    for (++i; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\')
            ++i;
        else if (c == '"')
            return i + 1;
    }
    return value.size();
}

qsizetype skipDomainLiteral(const QByteArray &value, qsizetype i)
{
    const qsizetype close = value.indexOf(']', i);
    return close < 0 ? value.size() : close + 1;
}

Tokens tokenize(const QByteArray &value)
{
    Tokens tokens;
    tokens.reserve(16); // a mailbox or two, in one allocation
    qsizetype i = 0;
    while (i < value.size()) {
        const char c = value.at(i);
        const qsizetype begin = i;
        TokenKind kind = TokenKind::Word;
        if (c == '(') {
            kind = TokenKind::Comment;
            i = skipComment(value, i);
        } else if (c == '"') {
            kind = TokenKind::Quoted;
            i = skipQuoted(value, i);
        } else if (c == '[') {
            kind = TokenKind::DomainLiteral;
            i = skipDomainLiteral(value, i);
        } else if (isSpecialByte(c)) {
            kind = TokenKind::Special;
            ++i;
        } else if (isWordByte(c)) {
            while (i < value.size() && isWordByte(value.at(i)))
                ++i;
        } else {
            ++i; // a blank, or a stray ')', ']' or '\'
            continue;
        }
        tokens.push_back({kind, begin, i});
    }
    return tokens;
}

// The text between the delimiters of a quoted string or comment, quoted pairs undone.
QByteArray unescapedInner(const QByteArray &value, const Token &token, char open, char close)
{
    QByteArray text;
    qsizetype depth = 1;
    for (qsizetype i = token.begin + 1; i < token.end; ++i) {
        const char c = value.at(i);
        if (c == '\\' && i + 1 < token.end) {
            text.append(value.at(++i));
            continue;
        }
        if (c == close && --depth == 0)
            break;
        if (c == open && open != close)
            ++depth;
        text.append(c);
    }
    return text;
}

class MailboxListReader
{
public:
    explicit MailboxListReader(const QByteArray &value) : m_value(value), m_tokens(tokenize(value))
    { }

    QList<Headers::Mailbox> read()
    {
        qsizetype segmentBegin = 0;
        bool inAngle = false;
        for (qsizetype i = 0; i < qsizetype(m_tokens.size()); ++i) {
            const Token &token = m_tokens.at(i);
            if (token.kind != TokenKind::Special) {
                continue;
            } else if (inAngle) {
                inAngle = !isSpecial(token, '>');
            } else if (isSpecial(token, '<')) {
                inAngle = true;
            } else if (isSpecial(token, ':')) { // what came before names a group
                segmentBegin = i + 1;
            } else if (isSpecial(token, ',') || isSpecial(token, ';')) {
                readMailbox({segmentBegin, i});
                segmentBegin = i + 1;
            }
        }
        readMailbox({segmentBegin, qsizetype(m_tokens.size())});
        return m_mailboxes;
    }

private:
    bool isSpecial(const Token &token, char c) const
    {
        return token.kind == TokenKind::Special && m_value.at(token.begin) == c;
    }

    bool isWordLike(const Token &token) const
    {
        return token.kind == TokenKind::Word || token.kind == TokenKind::Quoted;
    }

    // Two words belong to one dotted run ("john . doe", "john.doe") when a dot stands between.
    bool joinedByDot(const Token &left, const Token &right) const
    {
        return (left.kind == TokenKind::Word && m_value.at(left.end - 1) == '.')
            || (right.kind == TokenKind::Word && m_value.at(right.begin) == '.');
    }

    QByteArray textOf(const Token &token) const
    {
        switch (token.kind) {
        case TokenKind::Quoted:
            return unescapedInner(m_value, token, '"', '"');
        case TokenKind::Comment:
            return unescapedInner(m_value, token, '(', ')');
        case TokenKind::DomainLiteral: {
            QByteArray literal = m_value.mid(token.begin, token.end - token.begin);
            literal.removeIf([](char c) { return isBlank(c); });
            return literal;
        }
        default:
            return m_value.mid(token.begin, token.end - token.begin);
        }
    }

    // A quoted local part keeps its quotes only where its text needs them.
    QByteArray addressPiece(const Token &token) const
    {
        QByteArray text = textOf(token);
        if (token.kind != TokenKind::Quoted)
            return text;
        const bool needsQuotes = text.isEmpty()
            || std::any_of(text.begin(), text.end(), [](char c) { return !isAtext(c); });
        if (!needsQuotes)
            return text;
        QByteArray quoted = "\"";
        for (const char c : std::as_const(text)) {
            if (c == '"' || c == '\\')
                quoted.append('\\');
            quoted.append(c);
        }
        return quoted + '"';
    }

    QByteArray joinPieces(const Tokens &words, Span span) const
    {
        QByteArray result;
        for (qsizetype i = span.begin; i < span.end; ++i)
            result += addressPiece(words.at(i));
        return result;
    }

    // The dotted run of words that ends just before @p end and starts at @p limit or later.
    Span localPartBefore(const Tokens &words, qsizetype limit, qsizetype end) const
    {
        qsizetype begin = end;
        while (begin > limit && isWordLike(words.at(begin - 1))
               && (begin == end || joinedByDot(words.at(begin - 1), words.at(begin))))
            --begin;
        return {begin, end};
    }

    // The dotted run of words, or one domain literal, that starts at @p begin.
    Span domainAfter(const Tokens &words, qsizetype begin, qsizetype limit) const
    {
        if (begin < limit && words.at(begin).kind == TokenKind::DomainLiteral)
            return {begin, begin + 1};
        qsizetype end = begin;
        while (end < limit && words.at(end).kind == TokenKind::Word
               && (end == begin || joinedByDot(words.at(end - 1), words.at(end))))
            ++end;
        return {begin, end};
    }

    // "local@domain" within @p range, or a lone local part; @p used tells which words it took.
    // Outside angle brackets a lone local part must stand alone: "Undisclosed recipients" is a
    // phrase that names nobody, not a mailbox "recipients".
    QByteArray addrSpec(const Tokens &words, Span range, Span *used, bool inAngles) const
    {
        qsizetype at = range.begin;
        while (at < range.end && !isSpecial(words.at(at), '@'))
            ++at;
        const Span local = localPartBefore(words, range.begin, at);
        *used = local;
        if (at == range.end) {
            if (!inAngles && local.begin > range.begin)
                return {};
            // Without a domain only plain words make an address; a lone quoted string is a name.
            for (qsizetype i = local.begin; i < local.end; ++i) {
                if (words.at(i).kind == TokenKind::Quoted)
                    return {};
            }
            return joinPieces(words, local);
        }
        QByteArray address = joinPieces(words, local);
        if (address.isEmpty())
            return {};
        const Span domain = domainAfter(words, at + 1, range.end);
        if (domain.end > domain.begin)
            address += '@' + joinPieces(words, domain);
        return address;
    }

    // The words of the phrase are joined by one blank; a quoted string keeps the blanks it holds,
    // only its folding line breaks went when the value was unfolded.
    QString displayName(const Tokens &words, Span span) const
    {
        QByteArray phrase;
        for (qsizetype i = span.begin; i < span.end; ++i) {
            const Token &token = words.at(i);
            if (token.kind == TokenKind::Special && !isSpecial(token, '@'))
                continue;
            const bool glued
                = isSpecial(token, '@') || (i > span.begin && isSpecial(words.at(i - 1), '@'));
            if (!phrase.isEmpty() && !glued)
                phrase.append(' ');
            phrase += textOf(token);
        }
        return decodeEncodedWords(phrase).trimmed();
    }

    void readMailbox(Span segment)
    {
        Tokens words;
        words.reserve(size_t(segment.end - segment.begin));
        const Token *lastComment = nullptr;
        for (qsizetype i = segment.begin; i < segment.end; ++i) {
            const Token &token = m_tokens.at(i);
            if (token.kind == TokenKind::Comment)
                lastComment = &token;
            else
                words.push_back(token);
        }
        Headers::Mailbox mailbox = angleForm(words);
        if (mailbox.address.isEmpty())
            return;
        // Old mail puts the name in a comment: "jdoe@example.org (John Doe)".
        if (mailbox.displayName.isEmpty() && lastComment)
            mailbox.displayName = decodeEncodedWords(textOf(*lastComment)).simplified();
        m_mailboxes.append(mailbox);
    }

    // "name <route:addr>", falling back to a bare "addr" with any words before it as the name.
    Headers::Mailbox angleForm(const Tokens &words) const
    {
        const qsizetype size = qsizetype(words.size());
        qsizetype angle = 0;
        while (angle < size && !isSpecial(words.at(angle), '<'))
            ++angle;
        Span used {0, 0};
        if (angle == size) {
            const QByteArray address = addrSpec(words, {0, size}, &used, false);
            return {address, displayName(words, {0, used.begin})};
        }
        qsizetype innerBegin = angle + 1;
        qsizetype innerEnd = innerBegin;
        while (innerEnd < size && !isSpecial(words.at(innerEnd), '>')) {
            if (isSpecial(words.at(innerEnd), ':')) // obsolete route "@a,@b:" before the address
                innerBegin = innerEnd + 1;
            ++innerEnd;
        }
        const QByteArray address = addrSpec(words, {innerBegin, innerEnd}, &used, true);
        return {address, displayName(words, {0, angle})};
    }

    const QByteArray &m_value;
    const Tokens m_tokens;
    QList<Headers::Mailbox> m_mailboxes;
};

} // namespace

QList<Headers::Mailbox> parseMailboxList(const QByteArray &value)
{
    return MailboxListReader(value).read();
}

} // namespace Vellum
