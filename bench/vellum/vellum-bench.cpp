// The Vellum bench: one kind of work, by one library, over every message of a
// folder held in memory. Reading the folder and splitting it into messages is
// not timed; the program prints the seconds of the work and what it found.
//
//   vellum-bench headers|full vellum|gmime FOLDER
//   vellum-bench agree FOLDER
//
// headers: parse each message's header block, read From's addresses, the Date
// and the Subject. full: that, and walk every part (into encapsulated
// messages), decode every body and convert every text part to text. agree:
// untimed, whether Vellum and GMime find the same parts with the same decoded
// bodies and the same text in every message.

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

// Calls @p leaf for every part that holds a body, inside encapsulated messages too.
template<typename Leaf> void walk(const Vellum::Content &content, Leaf &&leaf)
{
    if (content.isMultipart()) {
        for (const Vellum::Content *part : content.parts())
            walk(*part, leaf);
        return;
    }
    if (const Vellum::Message *inner = content.encapsulatedMessage()) {
        walk(*inner, leaf);
        return;
    }
    leaf(content);
}

bool isText(const Vellum::Content &part)
{
    return part.mimeType().startsWith("text/");
}

void tallyPart(const Vellum::Content &part, Tally &tally)
{
    ++tally.parts;
    if (isText(part)) {
        ++tally.textParts;
        tally.textUnits += part.bodyText().size();
        return;
    }
    tally.decodedBytes += part.decodedBody().size();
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
        walk(message, [&tally](const Vellum::Content &part) { tallyPart(part, tally); });
    });
}

#ifdef VELLUM_BENCH_GMIME
std::vector<std::string> vellumLeaves(const MessageBytes &bytes)
{
    Vellum::Message message;
    message.setContent(QByteArray::fromRawData(bytes.data, qsizetype(bytes.size)));
    message.parse();
    std::vector<std::string> leaves;
    walk(message, [&leaves](const Vellum::Content &part) {
        // Vellum holds text with LF line ends, GMime as it came.
        const QByteArray leaf
            = isText(part) ? part.bodyText().toUtf8().replace('\r', "") : part.decodedBody();
        leaves.push_back(leaf.toStdString());
    });
    return leaves;
}

// Compares what Vellum and GMime find in every part of every message; prints the first few
// messages where they differ.
int agree(const std::vector<MessageBytes> &messages)
{
    gmimeStart();
    long long differing = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::vector<std::string> vellum = vellumLeaves(messages[i]);
        const std::vector<std::string> gmime = gmimeLeaves(messages[i]);
        if (vellum == gmime)
            continue;
        if (++differing <= 5) {
            std::fprintf(stderr, "message %zu: %zu parts in Vellum, %zu in GMime\n", i + 1,
                         vellum.size(), gmime.size());
            for (std::size_t k = 0; k < vellum.size() && k < gmime.size(); ++k) {
                if (vellum[k] != gmime[k])
                    std::fprintf(stderr, "  part %zu: %zu bytes in Vellum, %zu in GMime\n", k + 1,
                                 vellum[k].size(), gmime[k].size());
            }
        }
    }
    std::printf("messages=%zu differing=%lld\n", messages.size(), differing);
    return 0;
}
#endif

int usage()
{
    std::fprintf(stderr,
                 "usage: vellum-bench headers|full vellum|gmime FOLDER\n"
                 "       vellum-bench agree FOLDER\n");
    return 2;
}

#ifndef VELLUM_BENCH_GMIME
int noGmime()
{
    std::fprintf(stderr, "vellum-bench: built without GMime (no gmime-3.0 at configure time)\n");
    return 3;
}
#endif

bool readFolder(const char *path, QByteArray *folder)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vellum-bench: cannot open %s: %s\n", path,
                     qPrintable(file.errorString()));
        return false;
    }
    *folder = file.readAll();
    if (folder->size() != file.size()) {
        std::fprintf(stderr, "vellum-bench: cannot read %s\n", path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string work = argc > 1 ? argv[1] : "";
    QByteArray folder;
    if (work == "agree" && argc == 3) {
        if (!readFolder(argv[2], &folder))
            return 1;
#ifdef VELLUM_BENCH_GMIME
        return agree(splitFolder(folder));
#else
        return noGmime();
#endif
    }
    if (argc != 4)
        return usage();
    const std::string library = argv[2];
    if ((work != "headers" && work != "full") || (library != "vellum" && library != "gmime"))
        return usage();
    if (!readFolder(argv[3], &folder))
        return 1;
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
