// The Vellum bench: one kind of work, by one library, over every message of a
// folder held in memory. Reading the folder and splitting it into messages is
// not timed; the program prints the seconds of the work and what it found.
//
//   vellum-bench headers|full vellum|gmime FOLDER
//
// headers: parse each message's header block, read From's addresses, the Date
// and the Subject. full: that, and walk every part (into encapsulated
// messages), decode every body and convert every text part to text.

#include "work.h"

#include <vellum/message.h>

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Splits an mbox folder at its separator lines; each message runs from after its separator to
// the empty line that ends it, which is left out.
std::vector<MessageBytes> splitFolder(const QByteArray &folder)
{
    std::vector<MessageBytes> messages;
    const char *const data = folder.constData();
    const qsizetype size = folder.size();
    qsizetype start = -1;
    const auto close = [&](qsizetype end) {
        if (start < 0)
            return;
        if (end > start && data[end - 1] == '\n')
            end -= (end - 1 > start && data[end - 2] == '\r') ? 2 : 1;
        messages.push_back({data + start, std::size_t(end - start)});
    };
    for (qsizetype line = 0; line < size;) {
        const void *found = std::memchr(data + line, '\n', std::size_t(size - line));
        const qsizetype next = found ? static_cast<const char *>(found) - data + 1 : size;
        if (size - line >= 5 && std::memcmp(data + line, "From ", 5) == 0) {
            close(line);
            start = next;
        }
        line = next;
    }
    close(size);
    return messages;
}

void readHeaders(Vellum::Message &message, Tally &tally)
{
    if (auto *from = message.from(Vellum::Headers::DontCreate)) {
        for (const QByteArray &address : from->addresses())
            tally.headerBytes += address.size();
    }
    if (auto *date = message.date(Vellum::Headers::DontCreate))
        tally.headerBytes += date->dateTime().isValid();
    if (auto *subject = message.subject(Vellum::Headers::DontCreate))
        tally.headerBytes += subject->text().size();
}

void walk(const Vellum::Content &content, Tally &tally)
{
    if (content.isMultipart()) {
        for (const Vellum::Content *part : content.parts())
            walk(*part, tally);
        return;
    }
    if (const Vellum::Message *inner = content.encapsulatedMessage()) {
        walk(*inner, tally);
        return;
    }
    ++tally.parts;
    if (content.mimeType().startsWith("text/")) {
        ++tally.textParts;
        tally.textUnits += content.bodyText().size();
        return;
    }
    tally.decodedBytes += content.decodedBody().size();
}

template<typename Work>
Tally vellumEachMessage(const std::vector<MessageBytes> &messages, Work work)
{
    Tally tally;
    for (const MessageBytes &bytes : messages) {
        Vellum::Message message;
        message.setContent(QByteArray::fromRawData(bytes.data, qsizetype(bytes.size)));
        message.parse();
        work(message, tally);
        ++tally.messages;
    }
    return tally;
}

Tally vellumHeaders(const std::vector<MessageBytes> &messages)
{
    return vellumEachMessage(messages, readHeaders);
}

Tally vellumFull(const std::vector<MessageBytes> &messages)
{
    return vellumEachMessage(messages, [](Vellum::Message &message, Tally &tally) {
        readHeaders(message, tally);
        walk(message, tally);
    });
}

int usage()
{
    std::fprintf(stderr, "usage: vellum-bench headers|full vellum|gmime FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return usage();
    const std::string work = argv[1];
    const std::string library = argv[2];
    if ((work != "headers" && work != "full") || (library != "vellum" && library != "gmime"))
        return usage();

    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vellum-bench: cannot open %s: %s\n", argv[3],
                     qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray folder = file.readAll();
    if (folder.size() != file.size()) {
        std::fprintf(stderr, "vellum-bench: cannot read %s\n", argv[3]);
        return 1;
    }
    const std::vector<MessageBytes> messages = splitFolder(folder);

    Tally (*run)(const std::vector<MessageBytes> &) = nullptr;
    if (library == "vellum") {
        run = work == "headers" ? vellumHeaders : vellumFull;
    } else {
#ifdef VELLUM_BENCH_GMIME
        gmimeStart();
        run = work == "headers" ? gmimeHeaders : gmimeFull;
#else
        std::fprintf(stderr,
                     "vellum-bench: built without GMime (no gmime-3.0 at configure time)\n");
        return 3;
#endif
    }
    const auto start = std::chrono::steady_clock::now();
    const Tally tally = run(messages);
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.6f messages=%lld bytes=%lld header_bytes=%lld parts=%lld "
                "text_parts=%lld text_units=%lld decoded_bytes=%lld\n",
                seconds, tally.messages, qint64(folder.size()), tally.headerBytes, tally.parts,
                tally.textParts, tally.textUnits, tally.decodedBytes);
    return 0;
}
