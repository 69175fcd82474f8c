/*
 * What the machine allows for listing a folder: large reads, memchr for the
 * line feeds, and the separator test by hand (a line beginning "From " with two
 * digits, a colon and two digits after it). Records the offset of every
 * separator line, as an index must.
 *
 * The parallel form cuts the file into one slice per thread, each read
 * through pread at positions of its own; a slice owns the lines that begin in
 * it, and the offsets of all slices, in order, are the index.
 *
 *   mbox-limit FILE              prints "seconds=S messages=N bytes=B"
 *   mbox-limit --threads N FILE  the same on N threads (0: one per core)
 *                                and "threads=N"
 */

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

/* Whether an unfinished line of carried bytes is worth keeping for the next
 * read: only while it may still turn out to be a separator line. */
static int may_become_separator(const char *line, size_t carried, int at_line_start)
{
    return at_line_start && carried <= maxSeparatorLine
        && (carried < 5 || memcmp(line, "From ", 5) == 0);
}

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

struct slice
{
    int fd;
    uint64_t begin, end, file_size;
    struct offsets separators;
    int failed;
};

/* The lines that begin in [begin, end), read from the page before begin so
 * that every read stays page-aligned; the last one may run past end. */
static void *scan_slice(void *argument)
{
    struct slice *slice = argument;
    char *room = NULL;
    if (posix_memalign((void **)&room, 4096, maxSeparatorLine + readSize) != 0) {
        slice->failed = 1;
        return NULL;
    }
    char *const area = room + maxSeparatorLine;
    uint64_t file_position = slice->begin >= 4096 ? slice->begin - 4096 : 0;
    size_t carried = 0;
    int at_line_start = file_position == 0;
    for (;;) {
        const size_t wanted = file_position < slice->file_size
            ? (size_t)(slice->file_size - file_position < readSize ? slice->file_size - file_position
                                                                   : readSize)
            : 0;
        const ssize_t got = wanted ? pread(slice->fd, area, wanted, (off_t)file_position) : 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            slice->failed = 1;
            break;
        }
        char *const begin = area - carried;
        const size_t filled = carried + (size_t)got;
        const uint64_t base = file_position - carried;
        size_t line = 0;
        const char *lf;
        while (base + line < slice->end
               && (lf = memchr(begin + line, '\n', filled - line)) != NULL) {
            const size_t next = (size_t)(lf - begin) + 1;
            if (at_line_start && base + line >= slice->begin && begin[line] == 'F'
                && is_separator(begin + line, next - line))
                record(&slice->separators, base + line);
            at_line_start = 1;
            line = next;
        }
        file_position += (uint64_t)got;
        if (base + line >= slice->end)
            break;
        if (got == 0) {
            if (line < filled && at_line_start && base + line >= slice->begin
                && is_separator(begin + line, filled - line))
                record(&slice->separators, base + line);
            break;
        }
        carried = filled - line;
        if (!may_become_separator(begin + line, carried, at_line_start)) {
            at_line_start = 0;
            carried = 0;
            if (file_position >= slice->end)
                break;
            continue;
        }
        memmove(area - carried, begin + line, carried);
    }
    free(room);
    return NULL;
}

static int available_cores(void)
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1;
}

static int index_in_parallel(const char *path, int threads)
{
    const double start = now();
    const int fd = open(path, O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        perror(path);
        return 1;
    }
    if (threads <= 0)
        threads = available_cores();
    const uint64_t size = (uint64_t)status.st_size;
    uint64_t share = (size + (uint64_t)threads - 1) / (uint64_t)threads;
    share = (share + 4095) / 4096 * 4096;
    struct slice *slices = calloc((size_t)threads, sizeof *slices);
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    if (!slices || !ids) {
        perror("mbox-limit: calloc");
        return 1;
    }
    for (int i = 0; i < threads; ++i) {
        const uint64_t begin = share * (uint64_t)i;
        slices[i] = (struct slice) {fd, begin < size ? begin : size,
                                    begin + share < size ? begin + share : size, size, {0}, 0};
        if (pthread_create(&ids[i], NULL, scan_slice, &slices[i]) != 0) {
            perror("mbox-limit: pthread_create");
            return 1;
        }
    }
    size_t messages = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(ids[i], NULL);
        if (slices[i].failed) {
            fprintf(stderr, "mbox-limit: reading %s failed\n", path);
            return 1;
        }
        messages += slices[i].separators.count;
    }
    /* The index is the slices' offsets one after the other. */
    struct offsets all = {0};
    all.capacity = messages ? messages : 1;
    all.data = malloc(all.capacity * sizeof(uint64_t));
    if (!all.data) {
        perror("mbox-limit: malloc");
        return 1;
    }
    for (int i = 0; i < threads; ++i) {
        memcpy(all.data + all.count, slices[i].separators.data,
               slices[i].separators.count * sizeof(uint64_t));
        all.count += slices[i].separators.count;
        free(slices[i].separators.data);
    }
    close(fd);
    const double seconds = now() - start;
    printf("seconds=%.6f messages=%zu bytes=%llu threads=%d\n", seconds, all.count,
           (unsigned long long)size, threads);
    free(all.data);
    free(slices);
    free(ids);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--threads") == 0)
        return index_in_parallel(argv[3], atoi(argv[2]));
    if (argc != 2) {
        fprintf(stderr, "usage: mbox-limit [--threads N] FILE\n");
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
        carried = filled - line;
        if (!may_become_separator(begin + line, carried, at_line_start)) {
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
