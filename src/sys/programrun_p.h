#ifndef QUILLON_PROGRAMRUN_P_H
#define QUILLON_PROGRAMRUN_P_H

#include <QString>
#include <QStringList>

namespace Quillon {

// Runs program, looked up on PATH, and waits for its end, as
// QProcess::execute does: its exit code, -1 when a signal ended it, -2 when
// it could not be started. The arguments go as a file name's bytes
// (nativeFileName), so that a lock program gets the name a folder really has.
// Its standard output and error are this process's; it reads nothing.
int runProgram(const QString &program, const QStringList &arguments);

} // namespace Quillon

#endif
