/*
 * What the machine allows for listing a folder: large reads, memchr for the
 * line feeds, and the separator test by hand (a line beginning "From " with two
 * digits, a colon and two digits after it). Records the offset of every
 * separator line, as an index must.
 *
 *   mbox-limit FILE      prints "seconds=S messages=N bytes=B"
 */

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { readSize = 1 << 20, maxSeparatorLine = 1 << 16 };

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* The line holds "dd:dd" somewhere after its "From ". */
static int has_time(const char *line, size_t length)
{
    for (size_t i = 5; i + 5 <= length; ++i) {
        if (line[i + 2] == ':' && is_digit(line[i]) && is_digit(line[i + 1])
            && is_digit(line[i + 3]) && is_digit(line[i + 4]))
            return 1;
    }
    return 0;
}

static int is_separator(const char *line, size_t length)
{
    return length >= 5 && memcmp(line, "From ", 5) == 0 && has_time(line, length);
}

struct offsets
{
    uint64_t *data;
    size_t count;
    size_t capacity;
};

static void record(struct offsets *list, uint64_t offset)
{
    if (list->count == list->capacity) {
        list->capacity = list->capacity ? list->capacity * 2 : 4096;
        list->data = realloc(list->data, list->capacity * sizeof(uint64_t));
        if (!list->data) {
            perror("mbox-limit: realloc");
            exit(1);
        }
    }
    list->data[list->count++] = offset;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mbox-limit FILE\n");
        return 2;
    }
    const double start = now();
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    /* Reads go to a page-aligned area at page-aligned file offsets, which keeps
     * the kernel's copy at full speed; an unfinished separator line is moved
     * to the room just before that area. */
    char *room = NULL;
    if (posix_memalign((void **)&room, 4096, maxSeparatorLine + readSize) != 0) {
        perror("mbox-limit: posix_memalign");
        return 1;
    }
    char *const area = room + maxSeparatorLine;
    struct offsets separators = {0};
    uint64_t file_position = 0; /* file offset of area[0] */
    size_t carried = 0; /* bytes of an unfinished line just before area */
    int at_line_start = 1;
    for (;;) {
        const ssize_t got = read(fd, area, readSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror(argv[1]);
            return 1;
        }
        char *const begin = area - carried;
        const size_t filled = carried + (size_t)got;
        const uint64_t base = file_position - carried;
        size_t line = 0;
        const char *lf;
        while ((lf = memchr(begin + line, '\n', filled - line)) != NULL) {
            const size_t next = (size_t)(lf - begin) + 1;
            if (at_line_start && begin[line] == 'F' && is_separator(begin + line, next - line))
                record(&separators, base + line);
            at_line_start = 1;
            line = next;
        }
        file_position += (uint64_t)got;
        if (got == 0) {
            if (line < filled && at_line_start && is_separator(begin + line, filled - line))
                record(&separators, base + line);
            break;
        }
        /* Keep an unfinished line only while it may still be a separator line. */
        carried = filled - line;
        if (!at_line_start || carried > maxSeparatorLine
            || (carried >= 5 && memcmp(begin + line, "From ", 5) != 0)) {
            at_line_start = 0;
            carried = 0;
            continue;
        }
        memmove(area - carried, begin + line, carried);
    }
    const uint64_t size = file_position;
    close(fd);
    const double seconds = now() - start;
    printf("seconds=%.6f messages=%zu bytes=%llu\n", seconds, separators.count,
           (unsigned long long)size);
    free(separators.data);
    free(room);
    return 0;
}
