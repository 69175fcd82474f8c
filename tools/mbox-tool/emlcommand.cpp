/*
 * Writes chosen messages into a directory as one file each, and reads a directory's .eml files
 * into a folder. Export passes exportMessageFiles() two callbacks: one readies the directory for
 * the whole choice, the other writes a single message. Both take their paths from emlFileName(),
 * so the names checked beforehand are the names written.
 */
#include "commands.h"
#include "console.h"
#include "files.h"
#include "messagefiles.h"

#include <algorithm>

namespace {

QString emlFileName(const QString &directory, const MessageInfo &info)
{
    // Message 12 exported to "out" becomes out/12.eml.
    return QStringLiteral("%1/%2.eml").arg(directory).arg(info.number);
}

// Refused before any file is written: never over an existing file, and no
// export cut short halfway by one.
int prepareEmlDirectory(const QString &directory, const QList<MessageInfo> &chosen)
{
    if (const int code = makeDirectory(directory); code != Success)
        return code;
    for (const MessageInfo &info : chosen) {
        if (fileExists(emlFileName(directory, info)))
            return fail(Failure,
                        QStringLiteral("%1: exists already").arg(emlFileName(directory, info)));
    }
    return Success;
}

} // namespace

int exportToEml(const QStringList &arguments, const Options &options)
{
    const QString &directory = options.emlDirectory;
    const int code = exportMessageFiles(
        arguments, options, directory,
        [&directory](const QList<MessageInfo> &chosen) {
            return prepareEmlDirectory(directory, chosen);
        },
        [&directory](const MessageInfo &info, const QByteArray &text) {
            return writeNewFile(emlFileName(directory, info), text);
        });
    // The files written are named in the directory for good, even after a failure.
    const int synced = folderChanged() ? syncDirectory(directory) : int(Success);
    // The export's own error outranks the sync's, which decides the exit code only when the export
    // succeeded.
    return code != Success ? code : synced;
}

int importEmlDirectory(const QString &fileName, const QString &source, const Options &options)
{
    QStringList files;
    if (const int code = filesIn(
            source,
            [](const QString &name) {
                return name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
            },
            files);
        code != Success)
        return code;
    // Sorting makes the import order follow the names instead of the order in which they were
    // listed; names that compare equal keep that listed order.
    std::stable_sort(files.begin(), files.end(), namedBefore);
    if (files.isEmpty())
        return fail(Failure,
                    QStringLiteral("%1: is a directory without .eml files and no Maildir "
                                   "(cur/ and new/)")
                        .arg(source));
    return importMessageFiles(fileName, files, options);
}
