#ifndef MBOXTOOL_ONEMESSAGE_H
#define MBOXTOOL_ONEMESSAGE_H

#include "folder.h"

#include <vellum/message.h>

#include <memory>

// Opens FILE (arguments.at(0)) for reading and parses its message numbered
// arguments.at(1), read under the folder's lock. Returns the exit code of a
// printed error, or Success.
int readOneMessage(const QStringList &arguments, const Options &options,
                   std::unique_ptr<Vellum::Message> &message);

#endif
