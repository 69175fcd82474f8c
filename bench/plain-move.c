/*
 * The baseline for purging: removes the same messages as the purge benchmark
 * by moving the bytes that follow them down with pread/pwrite in 4 MiB blocks,
 * cutting the file and waiting until that is on disk (fdatasync), nothing
 * more: what any purge must do that reports success only once it is durable. The messages are found
 * first, untimed, with the same separator test as mbox-limit.
 *
 *   plain-move [--per-gap] first|last|ten FILE     prints "seconds=S moved=B syncs=N"
 *
 * "ten" removes every tenth message, starting with the sixth. --per-gap is
 * the floor of any move in place that a power loss cannot tear: blocks no
 * longer than the gap, and a sync before a write would reach the source of
 * bytes moved since the last one (once every gap's worth), with no journal,
 * no hashes and no reads beyond the plain move's.
 */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { blockSize = 4 << 20 };
/* With --per-gap, blocks as long as the gap up to this, as the purge's windows. */
enum { largestGapBlock = 8 << 20 };

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static int is_separator(const char *line, size_t length)
{
    if (length < 5 || memcmp(line, "From ", 5) != 0)
        return 0;
    for (size_t i = 5; i + 5 <= length; ++i) {
        if (line[i + 2] == ':' && is_digit(line[i]) && is_digit(line[i + 1])
            && is_digit(line[i + 3]) && is_digit(line[i + 4]))
            return 1;
    }
    return 0;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* Offsets of the separator lines; the folder is read whole, which is fine untimed. */
static uint64_t *find_messages(int fd, uint64_t size, size_t *count)
{
    char *data = malloc(size + 1);
    if (!data || pread(fd, data, size, 0) != (ssize_t)size) {
        perror("plain-move: read");
        exit(1);
    }
    size_t capacity = 4096;
    uint64_t *offsets = malloc(capacity * sizeof(uint64_t));
    *count = 0;
    for (uint64_t line = 0; line < size;) {
        const char *lf = memchr(data + line, '\n', size - line);
        const uint64_t next = lf ? (uint64_t)(lf - data) + 1 : size;
        if (is_separator(data + line, next - line)) {
            if (*count == capacity) {
                capacity *= 2;
                offsets = realloc(offsets, capacity * sizeof(uint64_t));
            }
            if (!offsets) {
                perror("plain-move: realloc");
                exit(1);
            }
            offsets[(*count)++] = line;
        }
        line = next;
    }
    free(data);
    return offsets;
}

static int is_removed(const char *mode, size_t index, size_t count)
{
    if (strcmp(mode, "first") == 0)
        return index == 0;
    if (strcmp(mode, "last") == 0)
        return index + 1 == count;
    return index % 10 == 5;
}

static int per_gap = 0;
static unsigned long syncs = 0;
/* The first source moved since the last sync, with --per-gap. */
static uint64_t unsynced_source = UINT64_MAX;

static void sync_moved(int fd)
{
    if (fdatasync(fd) != 0) {
        perror("plain-move: sync");
        exit(1);
    }
    ++syncs;
    unsynced_source = UINT64_MAX;
}

static void move_down(int fd, char *block, uint64_t target, uint64_t source, uint64_t size)
{
    const uint64_t gap = source - target;
    const uint64_t largest = !per_gap ? blockSize : gap < largestGapBlock ? gap : largestGapBlock;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size - done < largest ? (size_t)(size - done) : (size_t)largest;
        if (pread(fd, block, n, (off_t)(source + done)) != (ssize_t)n) {
            perror("plain-move: read");
            exit(1);
        }
        if (per_gap && target + done + n > unsynced_source)
            sync_moved(fd);
        if (pwrite(fd, block, n, (off_t)(target + done)) != (ssize_t)n) {
            perror("plain-move: write");
            exit(1);
        }
        if (per_gap && source + done < unsynced_source)
            unsynced_source = source + done;
        done += n;
    }
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--per-gap") == 0) {
        per_gap = 1;
        ++argv;
        --argc;
    }
    if (argc != 3
        || (strcmp(argv[1], "first") && strcmp(argv[1], "last") && strcmp(argv[1], "ten"))) {
        fprintf(stderr, "usage: plain-move [--per-gap] first|last|ten FILE\n");
        return 2;
    }
    const char *mode = argv[1];
    const int fd = open(argv[2], O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[2]);
        return 1;
    }
    const uint64_t size = (uint64_t)st.st_size;
    size_t count = 0;
    uint64_t *offsets = find_messages(fd, size, &count);
    char *block = malloc(largestGapBlock);
    if (!block) {
        perror("plain-move: malloc");
        return 1;
    }

    const double start = now();
    int writing = 0;
    uint64_t write_position = 0;
    uint64_t moved = 0;
    /* Runs of kept messages are contiguous in the file and move as one range. */
    for (size_t i = 0; i < count;) {
        if (is_removed(mode, i, count)) {
            if (!writing)
                write_position = offsets[i];
            writing = 1;
            ++i;
            continue;
        }
        size_t run_end = i;
        while (run_end < count && !is_removed(mode, run_end, count))
            ++run_end;
        const uint64_t begin = offsets[i];
        const uint64_t end = run_end < count ? offsets[run_end] : size;
        if (writing) {
            move_down(fd, block, write_position, begin, end - begin);
            write_position += end - begin;
            moved += end - begin;
        }
        i = run_end;
    }
    if (writing && ftruncate(fd, (off_t)write_position) != 0) {
        perror("plain-move: truncate");
        return 1;
    }
    if (writing)
        sync_moved(fd);
    const double seconds = now() - start;
    close(fd);
    printf("seconds=%.6f moved=%llu syncs=%lu\n", seconds, (unsigned long long)moved, syncs);
    free(block);
    free(offsets);
    return 0;
}
