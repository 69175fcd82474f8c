#include "console.h"

#include <quillon/filenames.h>

#include <QChar>

#include <atomic>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
bool changed = false;
std::atomic<bool> statusShown = false;

void writeStatus(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Characters a terminal acts on instead of showing: C0 and C1 controls, line
// and paragraph separators, and the bidirectional overrides and isolates that
// would reorder the rest of the row.
bool actsOnTerminal(QChar c)
{
    const char16_t code = c.unicode();
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
    }
}

} // namespace

QString counted(qsizetype count, const QString &noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(noun, count == 1 ? "" : "s");
}

// A file name that is not UTF-8 is written as its own bytes, as ls writes it.
bool printLine(const QString &line)
{
    return printBytes(Quillon::FileNames::encodeName(line) + '\n');
}

bool printBytes(const QByteArray &bytes)
{
    eraseStatus();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::ferror(stdout) == 0;
}

bool writeBytes(const QByteArray &bytes)
{
    eraseStatus();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
}

int fail(ExitCode code, const QString &message)
{
    eraseStatus();
    std::fflush(stdout);
    const QByteArray bytes = "mbox-tool: " + Quillon::FileNames::encodeName(message) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return code;
}

void showStatus(const QString &text)
{
    if (text.isEmpty())
        return eraseStatus();
    // Output so far goes before the status line, never after it.
    std::fflush(stdout);
    statusShown = true;
    writeStatus("\r\033[K" + text.toUtf8());
}

void eraseStatus()
{
    if (!statusShown.exchange(false))
        return;
    writeStatus("\r\033[K");
}

bool stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool outputFailed()
{
    return std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

int terminalColumns()
{
    winsize size {};
    constexpr int fallback = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return fallback;
    return size.ws_col;
}

void markFolderChanged()
{
    changed = true;
}

bool folderChanged()
{
    return changed;
}

// Such characters are shown as \xNN, or \uNNNN beyond Latin-1.
QString escapedForTerminal(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (!actsOnTerminal(c))
            shown += c;
        else if (c.unicode() <= 0xff)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}
