#ifndef QUILLON_TESTS_WRITERTEXT_H
#define QUILLON_TESTS_WRITERTEXT_H

#include <QByteArray>
#include <QList>

// A message text whose every line names it, so that a torn or merged copy is
// told apart: what tst_faults_helper writes and the fault tests expect.
inline QByteArray writerText(const QByteArray &tag, int number, qsizetype size)
{
    const QByteArray name = tag + ' ' + QByteArray::number(number);
    QByteArray text = "Subject: " + name + "\nFrom: " + tag
        + "@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n";
    const QByteArray line = name + " says something on this line of its body\n";
    while (text.size() < size)
        text += line;
    return text;
}

// A message whose every line names it: "Subject: message N" first, then N's body.
inline QByteArray messageText(int number, qsizetype size)
{
    const QByteArray id = QByteArray::number(number);
    QByteArray text = "Subject: message " + id + "\nFrom: sender" + id + "@example.org\n\n";
    const QByteArray line = "message " + id + " says something on this line\n";
    while (text.size() < size)
        text += line;
    return text;
}

// A message of about size bytes whose lines all carry its number, so that a
// torn copy can be told apart; its body lines of about lineSize bytes, when
// given: what tst_faults_helper saves and tst_killedsave looks for.
inline QByteArray pendingText(int number, qsizetype size, qsizetype lineSize = 0)
{
    const QByteArray id = QByteArray::number(number);
    QByteArray text = "Subject: pending " + id + "\nFrom: writer" + id
        + "@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n";
    QByteArray line = "pending " + id + " body line of some length to fill the message";
    while (line.size() + 1 < lineSize)
        line += " pending " + id;
    line += '\n';
    while (text.size() < size)
        text += line;
    return text;
}

// Four messages of different sizes, so that shifted offsets land inside messages.
inline QList<QByteArray> smallTexts()
{
    return {messageText(0, 300), messageText(1, 700), messageText(2, 500), messageText(3, 900)};
}

// The name in the text's subject line, which the texts above begin with.
inline QByteArray subjectOf(const QByteArray &text)
{
    if (!text.startsWith("Subject: "))
        return {};
    return text.mid(9, text.indexOf('\n') - 9);
}

#endif
