#include "fieldwriter_p.h"

#include "text_p.h"

#include <algorithm>
#include <cstring>

namespace Vellum {

namespace {

bool isFoldingBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Calls @p visit with each word of @p text and the blanks before it; the blanks before the first
// word and after the last are left out.
template<typename Visit> void forEachWord(QByteArrayView text, Visit visit)
{
    qsizetype i = 0;
    while (i < text.size() && isFoldingBlank(text.at(i)))
        ++i;
    qsizetype blanksBegin = i;
    while (i < text.size()) {
        const qsizetype wordBegin = i;
        while (i < text.size() && !isFoldingBlank(text.at(i)))
            ++i;
        visit(text.sliced(blanksBegin, wordBegin - blanksBegin),
              text.sliced(wordBegin, i - wordBegin));
        blanksBegin = i;
        while (i < text.size() && isFoldingBlank(text.at(i)))
            ++i;
    }
}

QString withLineBreaksAsBlanks(const QString &text)
{
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String(" "));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

bool isAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Atoms joined by single blanks read back as they stand; anything else needs quotes.
bool isAtomPhrase(QByteArrayView phrase)
{
    const auto atom = [](char c) {
        return isAtext(c) || c == ' ';
    };
    return std::all_of(phrase.begin(), phrase.end(), atom) && !phrase.contains("  ")
        && !phrase.startsWith(' ') && !phrase.endsWith(' ');
}

QByteArray quotedString(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size() + 2);
    result.append('"');
    for (const char c : text) {
        if (c == '"' || c == '\\')
            result.append('\\');
        result.append(c);
    }
    result.append('"');
    return result;
}

} // namespace

FieldWriter::FieldWriter(const QByteArray &name) : m_field(name + ':'), m_column(m_field.size()) { }

// A fold goes before the blanks of a word, never between the colon and the first word.
void FieldWriter::appendWord(QByteArrayView blanks, QByteArrayView word)
{
    Q_ASSERT(!word.isEmpty());
    const QByteArrayView separator = blanks.isEmpty() ? QByteArrayView(" ") : blanks;
    if (!m_value.isEmpty() && m_column + separator.size() + word.size() > lineLength) {
        m_field += '\n';
        m_column = 0;
    }
    m_field += separator;
    m_field += word;
    m_column += separator.size() + word.size();
    if (!m_value.isEmpty())
        m_value += separator;
    m_value += word;
}

// Each encoded-word fills what is left of its line. The rest of the text starts the next line
// instead when it would fit there whole, or when not one character fits here.
void FieldWriter::appendEncoded(QByteArrayView blanks, QByteArrayView text)
{
    const bool base64 = base64IsShorter(text);
    QByteArrayView separator = blanks.isEmpty() ? QByteArrayView(" ") : blanks;
    qsizetype position = 0;
    while (position < text.size()) {
        const QByteArrayView rest = text.sliced(position);
        const qsizetype fullLine = std::min(lineLength - separator.size(), maxEncodedWordLength);
        // Encoding never shortens, so a longer rest is not measured: that keeps this linear.
        const bool restFitsFullLine
            = rest.size() <= fullLine && encodedWordLength(rest, base64) <= fullLine;
        qsizetype room = lineLength - m_column - separator.size();
        const bool startsNextLine = room < shortestEncodedWordLength(rest, base64)
            || (restFitsFullLine && room < encodedWordLength(rest, base64));
        if (!m_value.isEmpty() && startsNextLine)
            room = lineLength - separator.size();
        const QByteArray word
            = takeEncodedWord(text, &position, base64, std::min(room, maxEncodedWordLength));
        appendWord(separator, word);
        separator = " ";
    }
}

void FieldWriter::appendRaw(QByteArrayView value)
{
    forEachWord(value,
                [this](QByteArrayView blanks, QByteArrayView word) { appendWord(blanks, word); });
}

// Words that need encoding are encoded together with the blanks between them: a reader drops
// blanks between two encoded-words, so they must be inside the encoded text.
void FieldWriter::appendText(const QString &text)
{
    const QByteArray utf8 = withLineBreaksAsBlanks(text).toUtf8();
    QByteArrayView runBlanks;
    const char *runBegin = nullptr;
    const char *runEnd = nullptr;
    const auto flushRun = [&] {
        if (runBegin)
            appendEncoded(runBlanks, QByteArrayView(runBegin, runEnd - runBegin));
        runBegin = nullptr;
    };
    forEachWord(utf8, [&](QByteArrayView blanks, QByteArrayView word) {
        if (!needsEncodedWord(word)) {
            flushRun();
            appendWord(blanks, word);
            return;
        }
        if (!runBegin) {
            runBlanks = blanks;
            runBegin = word.data();
        }
        runEnd = word.data() + word.size();
    });
    flushRun();
}

bool FieldWriter::appendPhrase(const QString &phrase)
{
    const QByteArray utf8 = withLineBreaksAsBlanks(phrase).trimmed().toUtf8();
    if (utf8.isEmpty())
        return false;
    if (needsEncodedWord(utf8))
        appendEncoded({}, utf8);
    else if (isAtomPhrase(utf8))
        appendRaw(utf8);
    else
        appendRaw(quotedString(utf8));
    return true;
}

QByteArray foldedField(const QByteArray &name, const QByteArray &value)
{
    FieldWriter writer(name);
    writer.appendRaw(value);
    return writer.field();
}

} // namespace Vellum
