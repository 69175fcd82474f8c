#ifndef QUILLON_TESTS_TESTFILES_H
#define QUILLON_TESTS_TESTFILES_H

#include <vellum/message.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// A message parsed from its bytes, as a caller hands it to appendMessage.
inline Vellum::Message::Ptr makeMessage(const QByteArray &bytes)
{
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(bytes);
    message->parse();
    return message;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content with bytes; false when any of it was not written.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

#endif
