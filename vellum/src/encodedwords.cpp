#include "text_p.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace Vellum {

namespace {

struct EncodedWord
{
    QByteArray charset;
    QByteArray bytes;
    qsizetype end = 0; // index just past the closing "?="
};

// Scans up to the next '?'; a blank ends the scan, since encoded-words hold none. Every scan
// therefore stops at the first '?' after its start, which keeps decoding linear in the input.
qsizetype scanToQuestionMark(const QByteArray &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '?')
            return i;
        if (isBlank(c))
            return -1;
    }
    return -1;
}

QByteArray decodeQ(const QByteArray &payload)
{
    QByteArray result;
    result.reserve(payload.size());
    for (qsizetype i = 0; i < payload.size(); ++i) {
        const char c = payload.at(i);
        if (c == '_') {
            result.append(' ');
        } else if (c == '=' && i + 2 < payload.size() && hexValue(payload.at(i + 1)) >= 0
                   && hexValue(payload.at(i + 2)) >= 0) {
            result.append(char(hexValue(payload.at(i + 1)) * 16 + hexValue(payload.at(i + 2))));
            i += 2;
        } else {
            result.append(c);
        }
    }
    return result;
}

// "=?charset?B?payload?=" or "=?charset?Q?payload?=" starting at @p start.
bool parseEncodedWord(const QByteArray &text, qsizetype start, EncodedWord *word)
{
    const qsizetype charsetEnd = scanToQuestionMark(text, start + 2);
    if (charsetEnd <= start + 2)
        return false;
    const qsizetype encodingEnd = scanToQuestionMark(text, charsetEnd + 1);
    if (encodingEnd != charsetEnd + 2)
        return false;
    const qsizetype payloadEnd = scanToQuestionMark(text, encodingEnd + 1);
    if (payloadEnd < 0 || payloadEnd + 1 >= text.size() || text.at(payloadEnd + 1) != '=')
        return false;

    const QByteArray payload = text.mid(encodingEnd + 1, payloadEnd - encodingEnd - 1);
    switch (text.at(charsetEnd + 1)) {
    case 'B':
    case 'b':
        word->bytes = QByteArray::fromBase64(payload);
        break;
    case 'Q':
    case 'q':
        word->bytes = decodeQ(payload);
        break;
    default:
        return false;
    }
    QByteArray charset = text.mid(start + 2, charsetEnd - start - 2);
    const qsizetype language = charset.indexOf('*'); // "utf-8*en" names a language too
    if (language >= 0)
        charset.truncate(language);
    word->charset = charset.toLower();
    word->end = payloadEnd + 2;
    return true;
}

bool isAllBlank(QByteArrayView text)
{
    for (const char c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

// Names that mail uses but the converter may not know.
QByteArray converterName(const QByteArray &charset)
{
    if (charset == "us-ascii" || charset == "ascii")
        return "ISO-8859-1";
    return charset;
}

// Opening a converter to learn whether it exists costs more than most encoded-words take to
// decode, and mail names few charsets: the answers for the last ones asked stay, a few for each
// thread.
bool canDecode(const QByteArray &charset)
{
    struct Known
    {
        QByteArray charset;
        bool decodable;
    };
    constexpr std::size_t kept = 8;
    thread_local std::vector<Known> known;
    const auto found = std::find_if(known.begin(), known.end(), [&charset](const Known &entry) {
        return entry.charset == charset;
    });
    if (found != known.end())
        return found->decodable;
    if (known.size() == kept)
        known.erase(known.begin());
    const bool decodable = QStringDecoder(converterName(charset).constData()).isValid();
    known.push_back({charset, decodable});
    return decodable;
}

// Collects the bytes of adjacent encoded-words of one charset, so that a character whose bytes
// were split over two words is decoded whole.
class WordRun
{
public:
    explicit WordRun(QString *output) : m_output(output) { }

    void add(const EncodedWord &word)
    {
        if (word.charset != m_charset)
            flush();
        m_charset = word.charset;
        m_bytes += word.bytes;
    }

    void flush()
    {
        if (m_bytes.isEmpty())
            return;
        // Stateless: a character cut off at the end is invalid, not bytes held back for a next
        // call that never comes.
        QStringDecoder decoder(converterName(m_charset).constData(),
                               QStringConverter::Flag::Stateless);
        m_output->append(decoder.decode(m_bytes));
        m_bytes.clear();
    }

private:
    QString *m_output;
    QByteArray m_charset;
    QByteArray m_bytes;
};

// A stretch of plain bytes, or an encoded-word that can be decoded.
struct Piece
{
    QByteArrayView plain;
    std::optional<EncodedWord> word;
};

std::vector<Piece> splitIntoPieces(const QByteArray &text)
{
    std::vector<Piece> pieces;
    qsizetype plainStart = 0;
    qsizetype searchFrom = 0;
    while (searchFrom < text.size()) {
        const qsizetype start = text.indexOf("=?", searchFrom);
        if (start < 0)
            break;
        EncodedWord word;
        if (!parseEncodedWord(text, start, &word) || !canDecode(word.charset)) {
            searchFrom = start + 1;
            continue;
        }
        if (start > plainStart)
            pieces.push_back({QByteArrayView(text).sliced(plainStart, start - plainStart), {}});
        plainStart = searchFrom = word.end;
        pieces.push_back({{}, std::move(word)});
    }
    if (plainStart < text.size())
        pieces.push_back({QByteArrayView(text).sliced(plainStart), {}});
    return pieces;
}

} // namespace

QString decodeEncodedWords(const QByteArray &text)
{
    const std::vector<Piece> pieces = splitIntoPieces(text);
    // The plain text is read in one charset, so that an 8-bit name is never half UTF-8.
    const bool plainIsUtf8 = std::all_of(pieces.begin(), pieces.end(), [](const Piece &piece) {
        return piece.word || piece.plain.isValidUtf8();
    });
    QString result;
    WordRun run(&result);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces[i];
        if (piece.word) {
            run.add(*piece.word);
            continue;
        }
        const bool betweenWords = i > 0 && i + 1 < pieces.size() && pieces[i - 1].word
            && pieces[i + 1].word && isAllBlank(piece.plain);
        if (betweenWords)
            continue;
        run.flush();
        result += plainIsUtf8 ? QString::fromUtf8(piece.plain) : QString::fromLatin1(piece.plain);
    }
    run.flush();
    return result;
}

namespace {

// "=?UTF-8?Q?" and "?=" around the payload.
constexpr qsizetype encodedWordOverhead = 12;

// Only these stand for themselves in a Q payload: they are the ones a phrase allows.
bool isQLiteral(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("!*+-/", c) != nullptr);
}

qsizetype qLength(QByteArrayView bytes)
{
    qsizetype length = 0;
    for (const char c : bytes)
        length += isQLiteral(c) || c == ' ' ? 1 : 3;
    return length;
}

qsizetype base64Length(qsizetype byteCount)
{
    return (byteCount + 2) / 3 * 4;
}

QByteArray qEncoded(QByteArrayView bytes)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QByteArray result;
    result.reserve(qLength(bytes));
    for (const char c : bytes) {
        if (isQLiteral(c)) {
            result.append(c);
        } else if (c == ' ') {
            result.append('_');
        } else {
            result.append('=');
            result.append(hexDigits[uchar(c) >> 4]);
            result.append(hexDigits[uchar(c) & 0xf]);
        }
    }
    return result;
}

// The bytes of the UTF-8 sequence that starts at @p at; a stray byte counts as one.
qsizetype utf8SequenceLength(QByteArrayView text, qsizetype at)
{
    const uchar lead = uchar(text.at(at));
    const qsizetype length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    return std::min(length, text.size() - at);
}

qsizetype payloadLength(QByteArrayView bytes, bool base64)
{
    return base64 ? base64Length(bytes.size()) : qLength(bytes);
}

} // namespace

bool needsEncodedWord(QByteArrayView word)
{
    const bool unprintable = std::any_of(word.begin(), word.end(), [](char c) {
        return (uchar(c) < 0x20 && c != '\t') || uchar(c) >= 0x7f;
    });
    return unprintable || word.contains("=?");
}

bool base64IsShorter(QByteArrayView text)
{
    return base64Length(text.size()) < qLength(text);
}

qsizetype shortestEncodedWordLength(QByteArrayView text, bool base64)
{
    Q_ASSERT(!text.isEmpty());
    return encodedWordOverhead + payloadLength(text.first(utf8SequenceLength(text, 0)), base64);
}

qsizetype encodedWordLength(QByteArrayView text, bool base64)
{
    return encodedWordOverhead + payloadLength(text, base64);
}

QByteArray takeEncodedWord(QByteArrayView text, qsizetype *position, bool base64,
                           qsizetype maxLength)
{
    const qsizetype begin = *position;
    Q_ASSERT(begin < text.size());
    qsizetype end = begin + utf8SequenceLength(text, begin);
    qsizetype payload = payloadLength(text.sliced(begin, end - begin), base64);
    while (end < text.size()) {
        const qsizetype next = end + utf8SequenceLength(text, end);
        const qsizetype grown
            = base64 ? base64Length(next - begin) : payload + qLength(text.sliced(end, next - end));
        if (encodedWordOverhead + grown > maxLength)
            break;
        payload = grown;
        end = next;
    }
    *position = end;
    const QByteArrayView bytes = text.sliced(begin, end - begin);
    QByteArray word = base64 ? QByteArrayLiteral("=?UTF-8?B?") : QByteArrayLiteral("=?UTF-8?Q?");
    word += base64 ? bytes.toByteArray().toBase64() : qEncoded(bytes);
    word += "?=";
    return word;
}

} // namespace Vellum
