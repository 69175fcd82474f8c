#ifndef MBOXTOOL_STANDARDINPUT_H
#define MBOXTOOL_STANDARDINPUT_H

#include <QString>

// Copies standard input to a temporary file without a name, in $TMPDIR (or
// /tmp), else in memory, which lives as long as the process. Sets path to a
// name the file opens by (/proc/self/fd/N) and returns true; false with
// errno set when it cannot be made or written, or standard input read.
bool spoolStandardInput(QString &path);

#endif
