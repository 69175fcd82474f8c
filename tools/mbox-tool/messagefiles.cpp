/*
 * Moves messages between a folder and single files on disk, one message a file. Export picks the
 * messages first, lets a callback refuse the choice, then hands each raw text to another callback.
 * Import parses each file and appends it to the folder inside one call of appendStoredMessages.
 * The helpers for directories and files work on encoded byte names through POSIX calls, and report
 * failure by printing it and returning an exit code, so callers pass on whatever is not Success.
 */
#include "messagefiles.h"

#include "choice.h"
#include "console.h"
#include "storedmessages.h"

#include <quillon/filenames.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno at the moment of the call, so it has to come before any cleanup that may change
// errno: makeDirectory puts a saved value back first, syncDirectory takes the text before it
// closes.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A write may take only part of the bytes: of 10, if 4 go out, the next round starts at byte 4
// with 6 left. Empty input succeeds without a write.
bool writeAll(int descriptor, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count
            = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

int readMessageFile(const QString &fileName, Vellum::Message::Ptr &message)
{
    QFile file;
    QString reason;
    if (!Quillon::FileNames::open(file, fileName, QIODevice::ReadOnly, &reason))
        return fail(Failure, QStringLiteral("%1: cannot be read: %2").arg(fileName, reason));
    const QByteArray bytes = Vellum::CRLFtoLF(file.readAll());
    // readAll() returns what it got even when reading broke off, so only error() tells a short
    // read from a whole file.
    if (file.error() != QFileDevice::NoError)
        return fail(Failure, QStringLiteral("%1: cannot be read").arg(fileName));
    // White space alone counts as empty too. Up to here message is untouched, so a failure leaves
    // the caller's pointer as it was.
    if (bytes.trimmed().isEmpty())
        return fail(Failure, QStringLiteral("%1: the message is empty").arg(fileName));
    message = std::make_shared<Vellum::Message>();
    message->setContent(bytes);
    message->parse();
    return Success;
}

struct DirectoryCloser
{
    // unique_ptr calls this only for a pointer that is not null, so a failed opendir never reaches
    // closedir.
    void operator()(DIR *directory) const { ::closedir(directory); }
};

} // namespace

// Runs of digits compare by their value, so that 2.eml comes before 10.eml
// as export names them; the rest byte by byte.
bool namedBefore(const QString &one, const QString &other)
{
    const QByteArray a = Quillon::FileNames::encodeName(one);
    const QByteArray b = Quillon::FileNames::encodeName(other);
    const auto isDigit = [](char c) {
        return c >= '0' && c <= '9';
    };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            qsizetype endA = i;
            qsizetype endB = j;
            // Leading zeros are passed over, so 007 and 7 count as equal, and a run of zeros
            // becomes an empty run, the smallest value.
            while (endA < a.size() && a.at(endA) == '0')
                ++endA;
            while (endB < b.size() && b.at(endB) == '0')
                ++endB;
            const qsizetype startA = endA;
            const qsizetype startB = endB;
            while (endA < a.size() && isDigit(a.at(endA)))
                ++endA;
            while (endB < b.size() && isDigit(b.at(endB)))
                ++endB;
            const QByteArrayView digitsA = QByteArrayView(a).sliced(startA, endA - startA);
            const QByteArrayView digitsB = QByteArrayView(b).sliced(startB, endB - startB);
            // Without leading zeros the longer run is the larger number: 2 against 10 is one digit
            // against two, so 2 comes first. Nothing is converted to an integer, so a run of any
            // length cannot overflow.
            if (digitsA.size() != digitsB.size())
                return digitsA.size() < digitsB.size();
            // The runs are equally long here, so byte order is also numeric order.
            if (digitsA != digitsB)
                return digitsA < digitsB;
            i = endA;
            j = endB;
            continue;
        }
        // Compared unsigned, so that bytes above 0x7f sort after ASCII even where char is signed.
        if (a.at(i) != b.at(j))
            return uchar(a.at(i)) < uchar(b.at(j));
        ++i;
        ++j;
    }
    // At least one name is used up here; it comes first if the other has bytes left. Equal names
    // give false, as std::sort requires of a comparison.
    return a.size() - i < b.size() - j;
}

int makeDirectory(const QString &directory)
{
    const QByteArray name = Quillon::FileNames::encodeName(directory);
    if (::mkdir(name.constData(), 0700) == 0)
        return Success;
    // Kept because the stat below may overwrite errno; the message should give mkdir's reason.
    const int error = errno;
    struct stat info
    {
    };
    // An existing directory will do, with the mode it has; stat follows links, so a link to a
    // directory passes as well.
    if (error == EEXIST && ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return Success;
    errno = error;
    return fail(Failure,
                QStringLiteral("%1: cannot be made a directory: %2").arg(directory, systemError()));
}

int writeNewFile(const QString &fileName, const QByteArray &bytes)
{
    const QByteArray name = Quillon::FileNames::encodeName(fileName);
    // O_EXCL makes the check for an existing file and its creation one step, so nothing already
    // there is overwritten.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno == EEXIST)
        return fail(Failure, QStringLiteral("%1: exists already").arg(fileName));
    if (descriptor < 0)
        return fail(Failure, QStringLiteral("%1: %2").arg(fileName, systemError()));
    bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    // Saved before close and unlink can change errno.
    int error = written ? 0 : errno;
    // A failing close counts as a failed write, but an earlier error keeps its place as the
    // reason.
    if (::close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    // Reached only when this call created the file, so the unlink cannot remove one that was there
    // before.
    if (!written) {
        ::unlink(name.constData());
        return fail(Failure,
                    QStringLiteral("%1: cannot be written: %2")
                        .arg(fileName, QString::fromLocal8Bit(std::strerror(error))));
    }
    return Success;
}

int syncDirectory(const QString &directory)
{
    const QByteArray name = Quillon::FileNames::encodeName(directory);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing a file does not by itself make its directory entry durable; that takes an fsync of
    // the directory.
    const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    const QString reason = synced ? QString() : systemError();
    if (descriptor >= 0)
        ::close(descriptor);
    if (!synced)
        return fail(Failure, QStringLiteral("%1: cannot be synced: %2").arg(directory, reason));
    return Success;
}

int filesIn(const QString &directory, const std::function<bool(const QString &)> &wanted,
            QStringList &files)
{
    const QByteArray directoryName = Quillon::FileNames::encodeName(directory);
    const std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directoryName.constData()));
    if (!listing)
        return fail(Failure,
                    QStringLiteral("%1: cannot be listed: %2").arg(directory, systemError()));
    QList<QByteArray> names;
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray path = directoryName + '/' + entry->d_name;
        struct stat info
        {
        };
        // A link to a regular file is taken too. The callback gets the bare name, without the
        // directory.
        if (::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)
            && wanted(Quillon::FileNames::decodeName(entry->d_name)))
            names.append(entry->d_name);
    }
    if (errno != 0)
        return fail(Failure,
                    QStringLiteral("%1: cannot be listed: %2").arg(directory, systemError()));
    // Plain byte order, so 10.eml comes before 2.eml here, unlike in namedBefore.
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names)
        files.append(directory + QLatin1Char('/') + Quillon::FileNames::decodeName(name));
    return Success;
}

int exportMessageFiles(const QStringList &arguments, const Options &options,
                       const QString &directory, const MessageFilePreparer &prepare,
                       const MessageFileWriter &write)
{
    const QString &fileName = arguments.at(0);
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    if (options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(directory));
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    if (const int code = chooseMessages(box, fileName, numbers, options, Access::Read, chosen);
        code != Success)
        return code;
    if (const int code = prepare(chosen); code != Success)
        return code;
    qsizetype written = 0;
    int code = Success;
    for (const MessageInfo &info : chosen) {
        const QString message = QStringLiteral("%1: message %2").arg(fileName).arg(info.number);
        // Such an entry ends the export, but files written before it stay.
        if (info.entry.separatorSize() == 0) {
            code = fail(Failure,
                        message + QStringLiteral(" is text before the first separator line"));
            break;
        }
        const QByteArray text = box.readRawMessage(info.entry);
        // Empty text is a read error only if the entry has a size; an empty message is still
        // exported.
        if (text.isEmpty() && info.entry.messageSize() > 0) {
            code = fail(Failure, message + QStringLiteral(" cannot be read: ") + box.errorString());
            break;
        }
        if ((code = write(info, text)) != Success)
            break;
        // Counted only after write succeeds: if the third message fails, the summary says 2 and
        // the exit code is still the failure. The total beside it is of the whole folder, not of
        // the chosen messages.
        ++written;
        markFolderChanged();
    }
    // Each file written is whole and stays: say how many there are.
    if (code == Success || written > 0)
        printLine(QStringLiteral("exported %1 of %2 to %3")
                      .arg(written)
                      .arg(counted(box.entries().size(), QStringLiteral("message")), directory));
    return code;
}

int importMessageFiles(const QString &fileName, const QStringList &files, const Options &options)
{
    if (options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(fileName));
    // With no files the folder is not opened at all.
    if (files.isEmpty())
        return Success;
    return appendStoredMessages(fileName, options, [&files](Quillon::MBox &box) {
        for (const QString &file : files) {
            Vellum::Message::Ptr message;
            if (const int code = readMessageFile(file, message); code != Success)
                return code;
            if (!box.appendMessage(message).isValid())
                return fail(
                    Failure,
                    QStringLiteral("%1: cannot be appended: %2").arg(file, box.errorString()));
        }
        // All returns of the lambda must deduce the same type, int as for code above.
        return int(Success);
    });
}
