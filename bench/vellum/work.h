// What the Vellum bench's programs share: the messages as they lie in memory and
// the tally a run of work leaves, printed so that the libraries can be compared.

#ifndef VELLUM_BENCH_WORK_H
#define VELLUM_BENCH_WORK_H

#include <cstddef>
#include <string>
#include <vector>

struct MessageBytes
{
    const char *data;
    std::size_t size;
};

struct Tally
{
    long long messages = 0;
    long long headerBytes = 0; // of the From addresses, Date and Subject read
    long long parts = 0; // leaf parts, inside encapsulated messages too
    long long textParts = 0;
    long long textUnits = 0; // of every converted text part, in the library's own unit
    long long decodedBytes = 0; // of every decoded part that is not text
};

#ifdef VELLUM_BENCH_GMIME
void gmimeStart();
Tally gmimeHeaders(const std::vector<MessageBytes> &messages);
Tally gmimeFull(const std::vector<MessageBytes> &messages);
// What every leaf part of a message holds, in order: a text part's text in UTF-8 without CRs,
// another part's decoded body.
std::vector<std::string> gmimeLeaves(const MessageBytes &message);
#endif

#endif
