/*
 * Copies the chosen messages of one folder into a folder for each year or month of their dates,
 * under the target directory. The arguments are parsed, the messages chosen and a target worked
 * out for each of them before the directory is made or a byte written. The messages are then read
 * in turn into a batch, which is saved whenever it is full and once more at the end. The first
 * error ends the command, and targets saved by then keep what they got.
 */
#include "choice.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "messagefiles.h"
#include "progress.h"

#include <QSet>

#include <map>

namespace {

// Messages read ahead of a save, at most: a large folder is split in
// batches, each target saved once per batch.
constexpr qint64 batchBytes = qint64(64) << 20;

// "2024", "2024-03", or "undated" for a message without a readable Date field.
QString targetBaseName(const MessageInfo &info, bool byMonth)
{
    // No zone conversion is made here: a headerDate of 2024-01-01 00:30 at +02:00 gives 2024,
    // though it is still 2023 in UTC.
    const QDate day = info.headerDate.date();
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return QStringLiteral("undated");
    // Padded so that names sort as their dates do: March of the year 987 gives "0987-03".
    QString name = QStringLiteral("%1").arg(day.year(), 4, 10, QLatin1Char('0'));
    if (byMonth)
        name += QStringLiteral("-%1").arg(day.month(), 2, 10, QLatin1Char('0'));
    return name;
}

// The stored messages read for each target and not saved yet.
class SplitBatch
{
public:
    explicit SplitBatch(const Options &options) : options(options) { }

    // The size is counted before the move, which may leave stored empty.
    void add(const QString &target, QByteArray stored)
    {
        bytes += stored.size();
        pending[target].append(std::move(stored));
    }
    // Asked after a message was added, so a batch can pass the limit by part of its last message:
    // 63 MiB held and 10 MiB more make 73 MiB.
    bool isFull() const { return bytes >= batchBytes; }

    // One save for each target, through the library; empties the batch.
    int save()
    {
        for (auto &[target, messages] : pending) {
            if (const int code = saveTarget(target, messages); code != Success)
                return code;
        }
        // Reached only when every target was saved. After a failure the messages stay pending, and
        // another save() would append those of the finished targets twice, so the caller must
        // stop.
        pending.clear();
        bytes = 0;
        return Success;
    }

private:
    int saveTarget(const QString &target, const QList<QByteArray> &messages)
    {
        // Asked before the open, which may make the file. A target made by an earlier batch exists
        // by now and is never removed below.
        const bool created = !fileExists(target);
        Quillon::MBox box;
        int code = openFolderWaiting(box, target, options, Access::Create);
        for (qsizetype i = 0; code == Success && i < messages.size(); ++i) {
            box.appendStoredMessage(messages.at(i));
            if (box.error() != Quillon::MBox::NoError)
                code = fail(Failure, QStringLiteral("%1: %2").arg(target, box.errorString()));
        }
        if (code == Success && !box.save())
            code = fail(Failure, QStringLiteral("%1: %2").arg(target, box.errorString()));
        if (code != Success && created && fileSize(target) == 0)
            removeFile(target);
        if (code == Success)
            markFolderChanged();
        return code;
    }

    const Options &options;
    // Each list keeps the order in which its messages were added.
    std::map<QString, QList<QByteArray>> pending;
    // The sum over all targets, not the size of one.
    qint64 bytes = 0;
};

// The target of each chosen message, none of them the folder itself.
int targetsOf(const QList<MessageInfo> &chosen, const QString &fileName, const QString &directory,
              bool byMonth, QStringList &targets)
{
    // Spares a file comparison for each message: a thousand messages of one year need just one.
    QSet<QString> checked;
    for (const MessageInfo &info : chosen) {
        const QString target = directory + QLatin1Char('/') + targetBaseName(info, byMonth)
            + QStringLiteral(".mbox");
        if (!checked.contains(target) && sameFile(fileName, target))
            return fail(Failure, QStringLiteral("%1: is the folder itself").arg(target));
        checked.insert(target);
        // Appended for repeated targets too, as targets.at(i) must belong to chosen.at(i).
        targets.append(target);
    }
    return Success;
}

int readStored(Quillon::MBox &box, const MessageInfo &info, QByteArray &stored)
{
    const QString message = QStringLiteral("%1: message %2").arg(box.fileName()).arg(info.number);
    if (info.entry.separatorSize() == 0)
        return fail(Failure, message + QStringLiteral(" is text before the first separator line"));
    stored = box.readStoredMessage(info.entry);
    // A message that got here has a separator line, so its stored form cannot be empty unless the
    // read failed.
    if (stored.isEmpty())
        return fail(Failure, message + QStringLiteral(" cannot be read: ") + box.errorString());
    return Success;
}

} // namespace

// One pass over the folder: each chosen message is read once, as stored,
// and saved in its target with the others of its batch.
int splitCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    if (options.readOnly)
        return fail(Failure,
                    QStringLiteral("%1: not changed in read-only mode").arg(options.target));
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    if (const int code = chooseMessages(box, fileName, numbers, options, Access::Read, chosen);
        code != Success)
        return code;
    QStringList targets;
    // Comes before makeDirectory, so that a refused target leaves no new directory behind.
    if (const int code = targetsOf(chosen, fileName, options.target,
                                   options.splitBy == QLatin1String("month"), targets);
        code != Success)
        return code;
    if (const int code = makeDirectory(options.target); code != Success)
        return code;

    SplitBatch batch(options);
    Progress progress(QStringLiteral("splitting %1").arg(fileName), QStringLiteral("messages"));
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        QByteArray stored;
        if (const int code = readStored(box, chosen.at(i), stored); code != Success)
            return code;
        batch.add(targets.at(i), std::move(stored));
        if (batch.isFull()) {
            if (const int code = batch.save(); code != Success)
                return code;
        }
        progress.step(i + 1, chosen.size());
    }
    if (const int code = batch.save(); code != Success)
        return code;
    // Targets repeat once per message, so the set counts the folders: 2023, 2024, 2024 makes three
    // messages in two.
    const qsizetype folders = QSet<QString>(targets.cbegin(), targets.cend()).size();
    printLine(QStringLiteral("split %1 into %2")
                  .arg(counted(chosen.size(), QStringLiteral("message")),
                       counted(folders, QStringLiteral("folder"))));
    return Success;
}
