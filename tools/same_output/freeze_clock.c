/* Loaded with LD_PRELOAD: the time of day stands still, so that two runs
 * of two builds draw the same seeds. The monotonic clock runs on, so the
 * pace of the tones is the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>

/* 2024-03-01 12:34:56.78 UTC: a part of the day where the clock's part of
 * the seed changes every 1/128 s, were it to run. */
static const time_t frozen_seconds = 1709296496;
static const long frozen_ns = 780000000;

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

int clock_gettime(clockid_t clock, struct timespec* now) {
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        now->tv_sec = frozen_seconds;
        now->tv_nsec = frozen_ns;
        return 0;
    }
    static clock_gettime_fn real;
    if (!real) real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    return real(clock, now);
}
