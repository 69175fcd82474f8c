#include "console.h"

#include <quillon/filenames.h>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
bool changed = false;
}

QString counted(qsizetype count, const QString &noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(noun, count == 1 ? "" : "s");
}

// A file name that is not UTF-8 is written as its own bytes, as ls writes it.
void printLine(const QString &line)
{
    const QByteArray bytes = Quillon::FileNames::encodeName(line) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

bool writeBytes(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
}

int fail(ExitCode code, const QString &message)
{
    std::fflush(stdout);
    const QByteArray bytes = "mbox-tool: " + Quillon::FileNames::encodeName(message) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return code;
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
