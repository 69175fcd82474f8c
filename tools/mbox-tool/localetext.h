#ifndef MBOXTOOL_LOCALETEXT_H
#define MBOXTOOL_LOCALETEXT_H

#include <QByteArray>
#include <QString>

// Text in the character set of the locale (LC_CTYPE), as a terminal set up
// for that locale shows it; a character it cannot hold becomes '?'. The C
// locale's ASCII, which holds no text beyond English, and a character set
// that Qt does not know give UTF-8.
QByteArray inLocaleEncoding(const QString &text);

#endif
