#include "console.h"

#include <cstdio>
#include <unistd.h>

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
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
    const QByteArray bytes = "mbox-tool: " + message.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return code;
}

bool stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}
