#ifndef MBOXTOOL_FOLDER_H
#define MBOXTOOL_FOLDER_H

#include "selection.h"

#include <quillon/mbox.h>

#include <QString>
#include <QStringList>

struct Options
{
    Quillon::MBox::LockType lockType = Quillon::MBox::NoLocking;
    bool readOnly = false;
    bool json = false;
    bool verbose = false;
    bool dryRun = false;
    bool text = false; // of show: the main text part, decoded
    Filters filters;
    QString target; // of export, move and split
    QString splitBy; // of split: "year" or "month"
    QString maildir; // of export, in place of target
    QString emlDirectory; // of export, in place of target
};

// Create: written, and made by the load when missing.
enum class Access { Read, Write, Create };

// Loads fileName into box with the options' lock type. On failure prints the
// one-line error and returns the exit code; returns Success otherwise. "-"
// loads a copy of standard input, read-only and without a lock.
int openFolder(Quillon::MBox &box, const QString &fileName, const Options &options, Access access);

// Whether the name given as FILE stands for standard input ("-").
bool isStandardInput(const QString &fileName);
// The name for messages: "standard input" for "-", else fileName.
QString shownName(const QString &fileName);
// The name of the file that the box loaded for fileName, under which the
// tool may open it itself.
QString loadedFileName(const Quillon::MBox &box, const QString &fileName);

// The entry numbered number (from 1, in file order), or the exit code of a
// printed error, which names the folder as shownName(fileName) does, when
// the text is no such number.
int entryNumbered(const Quillon::MBox &box, const QString &fileName, const QString &number,
                  Quillon::MBoxEntry &entry);

#endif
