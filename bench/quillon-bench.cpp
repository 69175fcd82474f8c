// The library's side of the benchmarks: one operation on one folder per run,
// through the public API only. Setting up (loading the folder for the
// operations that need it, reading the messages to append) is not timed; the
// program prints the seconds of the operation itself.

#include <quillon/mbox.h>

#include <vellum/message.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using Quillon::MBox;
using Quillon::MBoxEntry;

namespace {

// Long enough that the unlock timer never fires during a run.
constexpr int unlockTimeoutMs = 600000;
// One read of one message is short, so it is repeated and the total time reported. The printed
// message count is this number, although only one message is involved.
constexpr int endReadRepeats = 1000;

// A runner fills this in, and main prints it only if the runner returns true. What bytes means
// depends on the operation: the folder's size for index, the sum of the sizes read for reads, the
// growth of the file for append and its shrinkage for a purge.
struct Outcome
{
    double seconds = 0;
    qint64 messages = 0;
    qint64 bytes = 0;
};

// The append fields are set only for append. callerLock matters only to operations that go through
// runReads, and lean only to runPurge; given with another operation, either flag is accepted and
// changes nothing.
struct Arguments
{
    QString folder;
    QString appendSource;
    qint64 appendCount = 0;
    bool callerLock = false;
    // Purges ask for no list of moves, and the caller keeps only the entries it names.
    bool lean = false;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    // The steady clock never goes backwards, so a change of the system time during a run cannot
    // distort the result.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool loadFolder(MBox &box, const QString &fileName)
{
    if (box.load(fileName))
        return true;
    // Errors go to stderr, so stdout carries nothing but the result line.
    std::fprintf(stderr, "quillon-bench: cannot load %s\n", qPrintable(fileName));
    return false;
}

// Reads are meant to share one open file: either the caller holds the lock,
// or the unlock timeout keeps the mailbox locked between reads.
bool prepareReads(MBox &box, bool callerLock)
{
    if (!callerLock) {
        box.setUnlockTimeout(unlockTimeoutMs);
        return true;
    }
    if (box.lock())
        return true;
    std::fprintf(stderr, "quillon-bench: cannot lock %s\n", qPrintable(box.fileName()));
    return false;
}

bool runIndex(const Arguments &args, Outcome &outcome)
{
    MBox box;
    // Loading is itself the operation here, so the clock starts before it. The entry count and
    // file size are fetched after the time has been taken.
    const auto start = std::chrono::steady_clock::now();
    if (!loadFolder(box, args.folder))
        return false;
    outcome.seconds = secondsSince(start);
    outcome.messages = box.entries().size();
    outcome.bytes = QFileInfo(args.folder).size();
    return true;
}

// Calls read on every entry and adds up the sizes that it returns.
bool runReads(const Arguments &args, Outcome &outcome,
              const std::function<qint64(MBox &, const MBoxEntry &)> &read)
{
    MBox box;
    if (!loadFolder(box, args.folder))
        return false;
    // The list is fetched before the clock starts, so that only the locking and the reads are
    // timed.
    const QList<MBoxEntry> entries = box.entries();
    // Started ahead of prepareReads, so taking the caller's lock counts as part of the reads.
    const auto start = std::chrono::steady_clock::now();
    if (!prepareReads(box, args.callerLock))
        return false;
    for (const MBoxEntry &entry : entries) {
        const qint64 size = read(box, entry);
        // A read that returns nothing fails the whole run. Otherwise unreadable messages would
        // make the operation look faster than it is.
        if (size <= 0) {
            std::fprintf(stderr, "quillon-bench: nothing read at offset %llu\n",
                         static_cast<unsigned long long>(entry.messageOffset()));
            return false;
        }
        outcome.bytes += size;
    }
    // Unlocking comes before the time is taken, so the cost of releasing the lock is included just
    // as the cost of taking it is.
    box.unlock();
    outcome.seconds = secondsSince(start);
    outcome.messages = entries.size();
    return true;
}

bool runReadAll(const Arguments &args, Outcome &outcome)
{
    return runReads(args, outcome, [](MBox &box, const MBoxEntry &entry) {
        return qint64(box.readRawMessage(entry).size());
    });
}

bool runHeaders(const Arguments &args, Outcome &outcome)
{
    return runReads(args, outcome, [](MBox &box, const MBoxEntry &entry) {
        return qint64(box.readMessageHeaders(entry).size());
    });
}

// What a listing needs of each message: its header block, read through the
// library and parsed whole by Vellum, and the sender, date and subject taken
// from it. The separator line is no header and is left out.
bool runHeaderParse(const Arguments &args, Outcome &outcome)
{
    return runReads(args, outcome, [](MBox &box, const MBoxEntry &entry) -> qint64 {
        QByteArray head = box.readMessageHeaders(entry);
        // Taken before the separator line is cut off, so the bytes reported are those the library
        // returned, as in runHeaders.
        const qint64 size = head.size();
        // With the separator "From a 10:00" the line feed is at index 12, so 13 bytes go and the
        // head starts at the first header. If there were no line feed, indexOf would give -1 and
        // nothing would be removed.
        if (entry.separatorSize() > 0)
            head.remove(0, head.indexOf('\n') + 1);
        Vellum::Message message;
        message.setHead(head);
        message.parse();
        // Built as a listing's row would be, though nothing prints it.
        QString described;
        // DontCreate makes the lookup yield a null pointer for a header the message lacks, hence
        // the test of each pointer. The test for emptiness stands before constFirst, which must
        // not be called on an empty list.
        if (const auto *from = message.from(Vellum::Headers::DontCreate); from && !from->isEmpty())
            described += from->mailboxes().constFirst().displayName;
        if (const auto *date = message.date(Vellum::Headers::DontCreate); date && !date->isEmpty())
            described += date->dateTime().toString(Qt::ISODate);
        if (const auto *subject = message.subject(Vellum::Headers::DontCreate))
            described += subject->text();
        return size;
    });
}

bool runParseAll(const Arguments &args, Outcome &outcome)
{
    return runReads(args, outcome, [](MBox &box, const MBoxEntry &entry) -> qint64 {
        const std::unique_ptr<Vellum::Message> message = box.readMessage(entry);
        // A message that could not be read counts as size 0, which runReads turns into a failed
        // run.
        return message ? message->head().size() + message->body().size() : 0;
    });
}

// The same message read many times, to compare the first with the last.
bool runReadEnd(const Arguments &args, Outcome &outcome, bool last)
{
    MBox box;
    if (!loadFolder(box, args.folder))
        return false;
    const QList<MBoxEntry> entries = box.entries();
    // This operation holds the lock for all its reads whether or not --lock was given, and takes
    // it before the clock starts. An empty folder has to stop here, because constFirst and
    // constLast need an element.
    if (entries.isEmpty() || !box.lock())
        return false;
    const MBoxEntry entry = last ? entries.constLast() : entries.constFirst();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < endReadRepeats; ++i)
        outcome.bytes += box.readRawMessage(entry).size();
    outcome.seconds = secondsSince(start);
    box.unlock();
    outcome.messages = endReadRepeats;
    // A run in which no read returned a byte is a failure, not a very fast result.
    return outcome.bytes > 0;
}

// Returns at most appendCount raw messages. A source that cannot be loaded gives an empty list and
// a short one gives fewer, so the caller has to compare the size with the count it asked for.
QList<QByteArray> readAppendSource(const Arguments &args)
{
    MBox source;
    QList<QByteArray> texts;
    if (!loadFolder(source, args.appendSource))
        return texts;
    source.setUnlockTimeout(unlockTimeoutMs);
    for (const MBoxEntry &entry : source.entries()) {
        // Tested before the read, so no message beyond the requested count is read.
        if (texts.size() == args.appendCount)
            break;
        texts.append(source.readRawMessage(entry));
    }
    // The long timeout set above would otherwise keep the source locked well after the last read.
    source.unlock();
    return texts;
}

// A caller that has the messages as bytes makes Vellum messages of them,
// appends them and saves: all of that is timed.
bool runAppend(const Arguments &args, Outcome &outcome)
{
    const QList<QByteArray> texts = readAppendSource(args);
    // Also reached when the source failed to load: main accepts only counts above zero, so an
    // empty list never passes.
    if (texts.size() != args.appendCount) {
        std::fprintf(stderr, "quillon-bench: the source has fewer than %lld messages\n",
                     static_cast<long long>(args.appendCount));
        return false;
    }
    MBox box;
    if (!loadFolder(box, args.folder))
        return false;
    const qint64 sizeBefore = QFileInfo(args.folder).size();
    const auto start = std::chrono::steady_clock::now();
    for (const QByteArray &text : texts) {
        auto message = std::make_shared<Vellum::Message>();
        message->setContent(Vellum::CRLFtoLF(text));
        // Parsing is part of the work that a caller starting from bytes has to do, so it sits
        // inside the timed loop.
        message->parse();
        if (!box.appendMessage(message).isValid())
            return false;
    }
    // The clock stops only after save, and the file is measured again after that. The reported
    // bytes are therefore the growth of the folder on disk, not the sum of the texts.
    if (!box.save()) {
        std::fprintf(stderr, "quillon-bench: save failed\n");
        return false;
    }
    outcome.seconds = secondsSince(start);
    outcome.messages = texts.size();
    outcome.bytes = QFileInfo(args.folder).size() - sizeBefore;
    return true;
}

enum class PurgeChoice { First, Last, EveryTenth };

// Every tenth message, starting with the sixth, spreads the removals over the file.
bool isChosen(PurgeChoice choice, qsizetype index, qsizetype count)
{
    // Has to select the same messages as is_removed in plain-move.c, or the two programs' times
    // cannot be compared. With 25 messages EveryTenth picks indexes 5 and 15; with five or fewer
    // it picks none. In a folder of one message, First and Last pick the same one.
    switch (choice) {
    case PurgeChoice::First:
        return index == 0;
    case PurgeChoice::Last:
        return index + 1 == count;
    case PurgeChoice::EveryTenth:
        return index % 10 == 5;
    }
    // Each enumerator returns above; this covers a value outside the enumeration.
    return false;
}

bool runPurge(const Arguments &args, Outcome &outcome, PurgeChoice choice)
{
    MBox box;
    if (!loadFolder(box, args.folder))
        return false;
    QList<MBoxEntry> entries = box.entries();
    QList<MBoxEntry> removed;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (isChosen(choice, i, entries.size()))
            removed.append(entries.at(i));
    }
    // Must follow the loop, which copies the chosen entries out of this list. From here on the
    // caller holds only the entries in removed.
    if (args.lean)
        entries.clear();
    const qint64 sizeBefore = QFileInfo(args.folder).size();
    QList<QPair<MBoxEntry, MBoxEntry>> moved;
    const auto start = std::chrono::steady_clock::now();
    // The null pointer is how a lean purge says that it wants no list of moves.
    if (!box.purge(removed, args.lean ? nullptr : &moved)) {
        std::fprintf(stderr, "quillon-bench: purge failed\n");
        return false;
    }
    outcome.seconds = secondsSince(start);
    // Without a list of moves there is nothing to count, so a lean run reports the entries left in
    // the mailbox instead. The message counts of lean and ordinary runs are thus different
    // quantities.
    outcome.messages = args.lean ? box.entries().size() : moved.size();
    // Before minus after, the reverse of runAppend, so that a shrinking file gives a positive
    // number: from 1000 to 900 bytes is 100.
    outcome.bytes = sizeBefore - QFileInfo(args.folder).size();
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: quillon-bench [--lock] [--lean] OP FOLDER\n"
                 "       quillon-bench append FOLDER SOURCE COUNT\n"
                 "OP: index readall headers headerparse parseall readfirst readlast\n"
                 "    purgefirst purgelast purge10\n"
                 "--lock: the reads run under the caller's lock instead of the unlock timeout\n"
                 "--lean: a purge asks for no list of moves and the caller keeps no copy of\n"
                 "        the entry list, only the entries it names\n");
    // Exit status 2 marks a wrong command line, 1 an operation that failed.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument is the program's own name.
    QStringList words = app.arguments().mid(1);
    Arguments args;
    // Flags are recognised only ahead of the operation. In "index --lock FOLDER" the loop stops at
    // once, three words remain, and the count check below rejects them.
    for (; !words.isEmpty() && words.first().startsWith(QLatin1String("--")); words.removeFirst()) {
        if (words.first() == QLatin1String("--lock"))
            args.callerLock = true;
        else if (words.first() == QLatin1String("--lean"))
            args.lean = true;
        else
            return usage();
    }
    if (words.size() < 2)
        return usage();
    const QString operation = words.at(0);
    args.folder = words.at(1);

    using Runner = std::function<bool(const Arguments &, Outcome &)>;
    // The keys are the operation names that usage lists, so the two must be changed together. The
    // lambdas bind the extra argument that runReadEnd and runPurge take, giving all runners one
    // signature.
    const std::map<QString, Runner> runners = {
        {QStringLiteral("index"), runIndex},
        {QStringLiteral("readall"), runReadAll},
        {QStringLiteral("headers"), runHeaders},
        {QStringLiteral("headerparse"), runHeaderParse},
        {QStringLiteral("parseall"), runParseAll},
        {QStringLiteral("readfirst"),
         [](const Arguments &a, Outcome &o) {
             return runReadEnd(a, o, false);
         }},
        {QStringLiteral("readlast"),
         [](const Arguments &a, Outcome &o) {
             return runReadEnd(a, o, true);
         }},
        {QStringLiteral("append"), runAppend},
        {QStringLiteral("purgefirst"),
         [](const Arguments &a, Outcome &o) {
             return runPurge(a, o, PurgeChoice::First);
         }},
        {QStringLiteral("purgelast"),
         [](const Arguments &a, Outcome &o) {
             return runPurge(a, o, PurgeChoice::Last);
         }},
        {QStringLiteral("purge10"),
         [](const Arguments &a, Outcome &o) {
             return runPurge(a, o, PurgeChoice::EveryTenth);
         }},
    };
    const auto runner = runners.find(operation);
    if (runner == runners.end())
        return usage();
    if (operation == QLatin1String("append")) {
        if (words.size() != 4)
            return usage();
        bool ok = false;
        args.appendSource = words.at(2);
        args.appendCount = words.at(3).toLongLong(&ok);
        // Rejects text that is not a whole number as well as zero and negative counts; runAppend
        // relies on the count being positive.
        if (!ok || args.appendCount <= 0)
            return usage();
    } else if (words.size() != 2) {
        return usage();
    }

    Outcome outcome;
    // A failed runner may have left partial figures in outcome, so nothing is printed for it.
    if (!runner->second(args, outcome))
        return 1;
    std::printf("seconds=%.6f messages=%lld bytes=%lld\n", outcome.seconds,
                static_cast<long long>(outcome.messages), static_cast<long long>(outcome.bytes));
    return 0;
}
