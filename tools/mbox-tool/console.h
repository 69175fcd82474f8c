#ifndef MBOXTOOL_CONSOLE_H
#define MBOXTOOL_CONSOLE_H

#include <QByteArray>
#include <QString>

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

// Text for people, UTF-8, on stdout; false once anything written to stdout
// was lost.
bool printLine(const QString &line);
// "1 message", "2 messages".
QString counted(qsizetype count, const QString &noun);
// Bytes as they are, on stdout.
bool writeBytes(const QByteArray &bytes);
// Bytes as they are, on stdout, left in its buffer; false once anything
// written to stdout was lost.
bool printBytes(const QByteArray &bytes);
// The text with what a terminal acts on instead of showing (controls, line
// and paragraph separators, bidirectional overrides and isolates) written as
// \xNN, or \uNNNN beyond Latin-1.
QString escapedForTerminal(const QString &text);
// One line on stderr, "mbox-tool: " first; returns the exit code to end with.
int fail(ExitCode code, const QString &message);
// A status line on stderr ("\r" and the text, no line feed), which every
// other output first erases, so that nothing runs on after it; empty text
// erases it. Safe to call from another thread.
void showStatus(const QString &text);
void eraseStatus();
bool stdoutIsTerminal();
bool stderrIsTerminal();
// The width of the terminal on stdout; 80 when it does not say.
int terminalColumns();
// Flushes stdout; true when anything written to it was lost.
bool outputFailed();
// After this the folder has changed: a report that cannot be written no longer
// makes the command a failure, so that nobody runs it again on shifted numbers.
void markFolderChanged();
bool folderChanged();

#endif
