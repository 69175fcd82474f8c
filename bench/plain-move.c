/*
 * The baseline for purging: removes the same messages as the purge benchmark
 * by moving the bytes that follow them down with pread/pwrite in 4 MiB blocks,
 * cutting the file and waiting until that is on disk (fdatasync), nothing
 * more: what any purge must do that reports success only once it is durable. The messages are found first, untimed,
 * with the same separator test as mbox-limit.
 *
 *   plain-move first|last|ten FILE     prints "seconds=S moved=B"
 *
 * "ten" removes every tenth message, starting with the sixth.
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

static void move_down(int fd, char *block, uint64_t target, uint64_t source, uint64_t size)
{
    for (uint64_t done = 0; done < size;) {
        const size_t n = size - done < blockSize ? (size_t)(size - done) : blockSize;
        if (pread(fd, block, n, (off_t)(source + done)) != (ssize_t)n
            || pwrite(fd, block, n, (off_t)(target + done)) != (ssize_t)n) {
            perror("plain-move: move");
            exit(1);
        }
        done += n;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3
        || (strcmp(argv[1], "first") && strcmp(argv[1], "last") && strcmp(argv[1], "ten"))) {
        fprintf(stderr, "usage: plain-move first|last|ten FILE\n");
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
    char *block = malloc(blockSize);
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
    if (writing && (ftruncate(fd, (off_t)write_position) != 0 || fdatasync(fd) != 0)) {
        perror("plain-move: truncate");
        return 1;
    }
    const double seconds = now() - start;
    close(fd);
    printf("seconds=%.6f moved=%llu\n", seconds, (unsigned long long)moved);
    free(block);
    free(offsets);
    return 0;
}
