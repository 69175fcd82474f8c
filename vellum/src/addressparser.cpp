#include "addressparser_p.h"

#include "text_p.h"

#include <algorithm>
#include <cstring>

namespace Vellum {

namespace {

enum class TokenKind { Word, Quoted, DomainLiteral, Comment, Special };

struct Token
{
    TokenKind kind;
    QByteArray text; // for Special the one character
};

using Tokens = QList<Token>;

bool isSpecial(char c)
{
    return c != '\0' && std::strchr("<>@,:;", c) != nullptr;
}

bool isWordByte(char c)
{
    return !isBlank(c) && (c == '\0' || std::strchr("()<>@,:;\"[]\\", c) == nullptr);
}

// Comments nest; the depth is counted, never recursed into. An unterminated comment runs to the
// end of the value.
qsizetype scanComment(const QByteArray &value, qsizetype i, QByteArray *text)
{
    qsizetype depth = 1;
    for (++i; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\' && i + 1 < value.size()) {
            text->append(value.at(++i));
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return i + 1;
        text->append(c);
    }
    return i;
}

qsizetype scanQuoted(const QByteArray &value, qsizetype i, QByteArray *text)
{
    for (++i; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\' && i + 1 < value.size())
            text->append(value.at(++i));
        else if (c == '"')
            return i + 1;
        else
            text->append(c);
    }
    return i;
}

qsizetype scanDomainLiteral(const QByteArray &value, qsizetype i, QByteArray *text)
{
    for (; i < value.size(); ++i) {
        const char c = value.at(i);
        if (!isBlank(c))
            text->append(c);
        if (c == ']')
            return i + 1;
    }
    return i;
}

Tokens tokenize(const QByteArray &value)
{
    Tokens tokens;
    qsizetype i = 0;
    while (i < value.size()) {
        const char c = value.at(i);
        Token token {TokenKind::Word, {}};
        if (c == '(') {
            token.kind = TokenKind::Comment;
            i = scanComment(value, i, &token.text);
        } else if (c == '"') {
            token.kind = TokenKind::Quoted;
            i = scanQuoted(value, i, &token.text);
        } else if (c == '[') {
            token.kind = TokenKind::DomainLiteral;
            i = scanDomainLiteral(value, i, &token.text);
        } else if (isSpecial(c)) {
            token.kind = TokenKind::Special;
            token.text = QByteArray(1, c);
            ++i;
        } else if (isWordByte(c)) {
            const qsizetype begin = i;
            while (i < value.size() && isWordByte(value.at(i)))
                ++i;
            token.text = value.mid(begin, i - begin);
        } else {
            ++i; // a blank, or a stray ')', ']' or '\'
            continue;
        }
        tokens.append(token);
    }
    return tokens;
}

bool isSpecial(const Token &token, char c)
{
    return token.kind == TokenKind::Special && token.text.at(0) == c;
}

bool isWordLike(const Token &token)
{
    return token.kind == TokenKind::Word || token.kind == TokenKind::Quoted;
}

// Two words belong to one dotted run ("john . doe", "john.doe") when a dot stands between them.
bool joinedByDot(const Token &left, const Token &right)
{
    return (left.kind == TokenKind::Word && left.text.endsWith('.'))
        || (right.kind == TokenKind::Word && right.text.startsWith('.'));
}

bool isAtext(char c)
{
    return isWordByte(c) && c != '.';
}

// A quoted local part keeps its quotes only where its text needs them.
QByteArray localPartPiece(const Token &token)
{
    if (token.kind != TokenKind::Quoted)
        return token.text;
    bool needsQuotes = token.text.isEmpty();
    for (const char c : token.text)
        needsQuotes = needsQuotes || !isAtext(c);
    if (!needsQuotes)
        return token.text;
    QByteArray quoted = "\"";
    for (const char c : token.text) {
        if (c == '"' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    return quoted + '"';
}

struct Span
{
    qsizetype begin;
    qsizetype end;
};

// The dotted run of words that ends just before @p end.
Span localPartBefore(const Tokens &tokens, qsizetype end)
{
    qsizetype begin = end;
    while (begin > 0 && isWordLike(tokens.at(begin - 1))
           && (begin == end || joinedByDot(tokens.at(begin - 1), tokens.at(begin))))
        --begin;
    return {begin, end};
}

// The dotted run of words, or one domain literal, that starts at @p begin.
Span domainAfter(const Tokens &tokens, qsizetype begin)
{
    if (begin < tokens.size() && tokens.at(begin).kind == TokenKind::DomainLiteral)
        return {begin, begin + 1};
    qsizetype end = begin;
    while (end < tokens.size() && tokens.at(end).kind == TokenKind::Word
           && (end == begin || joinedByDot(tokens.at(end - 1), tokens.at(end))))
        ++end;
    return {begin, end};
}

QByteArray joinPieces(const Tokens &tokens, Span span)
{
    QByteArray result;
    for (qsizetype i = span.begin; i < span.end; ++i)
        result += localPartPiece(tokens.at(i));
    return result;
}

QString displayNameOf(const Tokens &tokens, Span span)
{
    QByteArray phrase;
    for (qsizetype i = span.begin; i < span.end; ++i) {
        const Token &token = tokens.at(i);
        const bool glued = isSpecial(token, '@') || (i > span.begin && isSpecial(tokens.at(i - 1), '@'));
        if (!phrase.isEmpty() && !glued)
            phrase.append(' ');
        phrase += token.text;
    }
    return decodeEncodedWords(phrase).simplified();
}

struct AddrSpec
{
    QByteArray address;
    Span used;
};

// Finds "local@domain" (or a lone local part) among @p tokens, which hold no comments.
AddrSpec findAddrSpec(const Tokens &tokens)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < tokens.size() && at < 0; ++i) {
        if (isSpecial(tokens.at(i), '@'))
            at = i;
    }
    if (at < 0) {
        const Span local = localPartBefore(tokens, tokens.size());
        return {joinPieces(tokens, local), local};
    }
    const Span local = localPartBefore(tokens, at);
    const Span domain = domainAfter(tokens, at + 1);
    QByteArray address = joinPieces(tokens, local);
    if (address.isEmpty())
        return {{}, {at, at}};
    if (domain.end > domain.begin)
        address += '@' + joinPieces(tokens, domain);
    return {address, {local.begin, std::max(domain.end, at + 1)}};
}

class MailboxListReader
{
public:
    QList<Headers::Mailbox> read(const QByteArray &value)
    {
        const Tokens tokens = tokenize(value);
        bool inAngle = false;
        for (const Token &token : tokens) {
            if (token.kind != TokenKind::Special || inAngle) {
                inAngle = inAngle && !isSpecial(token, '>');
                m_segment.append(token);
                continue;
            }
            switch (token.text.at(0)) {
            case '<':
                inAngle = true;
                m_segment.append(token);
                break;
            case ':': // what came before names a group
                m_segment.clear();
                break;
            case ',':
            case ';':
                flushSegment();
                break;
            case '@':
                m_segment.append(token);
                break;
            default: // a stray '>'
                break;
            }
        }
        flushSegment();
        return m_mailboxes;
    }

private:
    void flushSegment()
    {
        Tokens words;
        QByteArray lastComment;
        for (const Token &token : std::as_const(m_segment)) {
            if (token.kind == TokenKind::Comment)
                lastComment = token.text;
            else
                words.append(token);
        }
        m_segment.clear();
        Headers::Mailbox mailbox = readMailbox(words);
        if (mailbox.address.isEmpty())
            return;
        // Old mail puts the name in a comment: "jdoe@example.org (John Doe)".
        if (mailbox.displayName.isEmpty())
            mailbox.displayName = decodeEncodedWords(lastComment).simplified();
        m_mailboxes.append(mailbox);
    }

    static Headers::Mailbox readMailbox(const Tokens &words)
    {
        qsizetype angle = -1;
        for (qsizetype i = 0; i < words.size() && angle < 0; ++i) {
            if (isSpecial(words.at(i), '<'))
                angle = i;
        }
        if (angle < 0) {
            const AddrSpec spec = findAddrSpec(words);
            return {spec.address, displayNameOf(words, {0, spec.used.begin})};
        }
        qsizetype innerBegin = angle + 1;
        qsizetype innerEnd = innerBegin;
        while (innerEnd < words.size() && !isSpecial(words.at(innerEnd), '>')) {
            if (isSpecial(words.at(innerEnd), ':')) // obsolete route "@a,@b:" before the address
                innerBegin = innerEnd + 1;
            ++innerEnd;
        }
        const AddrSpec spec = findAddrSpec(words.mid(innerBegin, innerEnd - innerBegin));
        return {spec.address, displayNameOf(words, {0, angle})};
    }

    Tokens m_segment;
    QList<Headers::Mailbox> m_mailboxes;
};

} // namespace

QList<Headers::Mailbox> parseMailboxList(const QByteArray &value)
{
    return MailboxListReader().read(value);
}

} // namespace Vellum
