/* The least a program can do that writes molpe's stream to a terminal at
 * molpe's pace: one thread, a sleep to each tone's deadline on the
 * monotonic clock, and one write of the bytes that molpe wrote in that
 * tone. make bench-pace compares molpe's CPU with this one's.
 *
 *     paced_writer RECORDING
 *
 * RECORDING holds one record a tone, each a 32-bit little-endian byte count
 * and that many bytes (0 for a tone in which nothing was written), as
 * bench/pace.py records them from molpe on a pseudo-terminal. The writer
 * plays it from the start again when it runs out, until it is killed. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* A tone lasts 33 ticks of 2048 cycles of the PC's 1193180 Hz timer. */
static const int64_t tone_ns = (int64_t)33 * 2048 * 1000000000 / 1193180;

static unsigned char* read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t capacity = 1 << 20, length = 0;
    unsigned char* data = malloc(capacity);
    size_t got;
    while (data && (got = fread(data + length, 1, capacity - length, f)) > 0) {
        length += got;
        if (length == capacity) data = realloc(data, capacity *= 2);
    }
    fclose(f);
    *size = length;
    return data;
}

static void write_all(const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            exit(1);
        }
        bytes += n;
        size -= (size_t)n;
    }
}

int main(int argc, char** argv) {
    size_t size = 0;
    unsigned char* recording = argc == 2 ? read_all(argv[1], &size) : NULL;
    if (!recording || size < 4) {
        fprintf(stderr, "usage: paced_writer RECORDING\n");
        return 2;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    size_t at = 0;
    for (;;) {
        if (at + 4 > size) at = 0;
        uint32_t length = (uint32_t)recording[at] | (uint32_t)recording[at + 1] << 8 |
                          (uint32_t)recording[at + 2] << 16 | (uint32_t)recording[at + 3] << 24;
        at += 4;
        if (length > size - at) length = (uint32_t)(size - at);
        /* Like molpe, the bytes of a tone go out before its wait. */
        if (length > 0) write_all(recording + at, length);
        at += length;
        deadline.tv_nsec += tone_ns;
        while (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            deadline.tv_sec += 1;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR) {
        }
    }
}
