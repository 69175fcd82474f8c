// Any bytes as the text of a Subject and as a display name: what is written is
// ASCII, folded before blanks where a line would pass 78 columns, starts no
// header line of its own, and reads back as the text that was set.

#include "fuzzcheck.h"

#include <vellum/message.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>

using namespace Vellum;

namespace {

QString withLineBreaksAsBlanks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Unstructured text loses only the blanks around it.
QString withoutSurroundingBlanks(const QString &text)
{
    const auto isBlank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Every line of the head is a field or continues one, and passes 78 columns only to hold a word
// that does not fit otherwise.
void checkLayout(const QByteArray &head)
{
    FUZZ_CHECK(std::all_of(head.begin(), head.end(), [](char c) { return uchar(c) < 0x80; }));
    for (const QByteArray &line : head.split('\n')) {
        if (line.size() <= 78)
            continue;
        qsizetype from = isBlank(line.at(0)) ? 0 : line.indexOf(':') + 1;
        while (from < line.size() && isBlank(line.at(from)))
            ++from;
        FUZZ_CHECK(std::none_of(line.begin() + from, line.end(), isBlank));
    }
}

void checkSubject(const QString &text)
{
    Message message;
    message.setContent("Subject: old\nFrom: a@x.test\n\nbody\n");
    message.parse();
    message.subject()->setText(text);
    const QString expected = withoutSurroundingBlanks(withLineBreaksAsBlanks(text));
    FUZZ_CHECK(message.subject()->text() == expected);

    const QByteArray written = message.encodedContent();
    FUZZ_CHECK(written.endsWith("From: a@x.test\n\nbody\n"));
    checkLayout(message.head());
    Message reread;
    reread.setContent(written);
    reread.parse();
    FUZZ_CHECK(reread.headers().size() == (expected.isEmpty() ? 1 : 2));
    if (!expected.isEmpty())
        FUZZ_CHECK(reread.subject(Headers::DontCreate)->text() == expected);
}

void checkDisplayName(const QString &name)
{
    Message message;
    message.setContent("To: first@x.test\n\nbody\n");
    message.parse();
    message.to()->addMailbox({"second@y.test", name});
    const QByteArray written = message.encodedContent();
    checkLayout(message.head());
    Message reread;
    reread.setContent(written);
    reread.parse();
    FUZZ_CHECK(reread.headers().size() == 1);
    const QList<Headers::Mailbox> mailboxes = reread.to(Headers::DontCreate)->mailboxes();
    FUZZ_CHECK(mailboxes.size() == 2);
    FUZZ_CHECK(mailboxes.last().address == "second@y.test");
    FUZZ_CHECK(mailboxes.last().displayName == withLineBreaksAsBlanks(name).trimmed());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data),
                                           qsizetype(std::min<std::size_t>(size, 4096)));
    checkSubject(text);
    checkDisplayName(text);
    return 0;
}
