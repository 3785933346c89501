/* The GUI thread's longest stretch without a look at its events, early in a run: loaded
 * into the viewer (LD_PRELOAD) by bench/startup/first_image.sh when STALLS is set. The viewer's loop asks SDL
 * for events between frames (SDL_PollEvent, SDL_WaitEvent, SDL_WaitEventTimeout); from
 * the return of one such call to the next, the thread takes no input and draws nothing
 * new. Counted for the stretches that begin within STALL_WINDOW_MS (default 1000) of the
 * first frame on screen (SDL_GL_SwapWindow): on a busy machine the first frame itself may
 * come later than a second after launch. Beside it, the median frame of the same stretch
 * of time: from the last look at the events to the frame's swap. Once that second is over
 * (or at exit, should the run end sooner) one line goes to standard error, times from the
 * process's start:
 *   [stalls] longest 12.34 ms at 345.67 ms after start, median frame 4.56 ms of 17
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef union SDL_Event SDL_Event;
typedef struct SDL_Window SDL_Window;

static double started_ms;
static double first_frame_ms = -1;
static double window_ms = 1000;
static double log_over_ms = -1;  /* STALL_LOG_MS: every stretch longer than this, as it ends */
static double busy_since_ms = -1;  /* the last return from an event call, once frames show */
static double longest_ms, longest_at_ms;
static int frames;
static double frame_ms[4096];
static int timed_frames;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The process's start, from its start time in clock ticks since boot. */
static double process_start_ms(void) {
    FILE* f = fopen("/proc/self/stat", "r");
    unsigned long long ticks = 0;
    if (f) {
        /* Field 22; the command name (field 2) is in parentheses and may hold blanks. */
        int c, field = 1;
        while ((c = fgetc(f)) != EOF && c != ')') {
        }
        while (field < 21 && (c = fgetc(f)) != EOF)
            if (c == ' ') ++field;
        if (fscanf(f, "%llu", &ticks) != 1) ticks = 0;
        fclose(f);
    }
    struct timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double since_boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
    const double started_since_boot_ms = ticks * 1e3 / sysconf(_SC_CLK_TCK);
    return now_ms() - (since_boot_ms - started_since_boot_ms);
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static int reported;

static void report(void) {
    if (reported) return;
    reported = 1;
    qsort(frame_ms, (size_t)timed_frames, sizeof frame_ms[0], by_value);
    const double median = timed_frames == 0       ? 0
                          : timed_frames % 2 == 1 ? frame_ms[timed_frames / 2]
                                                  : (frame_ms[timed_frames / 2 - 1] + frame_ms[timed_frames / 2]) / 2;
    fprintf(stderr, "[stalls] longest %.2f ms at %.2f ms after start, median frame %.2f ms of %d\n", longest_ms,
            longest_at_ms, median, timed_frames);
}

__attribute__((constructor)) static void begin(void) {
    started_ms = process_start_ms();
    const char* window = getenv("STALL_WINDOW_MS");
    if (window) window_ms = atof(window);
    const char* log = getenv("STALL_LOG_MS");
    if (log) log_over_ms = atof(log);
    atexit(report);
}

/* A look at the events begins: the stretch since the last one ends. */
static void looking(void) {
    if (busy_since_ms < 0) return;
    const double span = now_ms() - busy_since_ms;
    if (log_over_ms >= 0 && span > log_over_ms)
        fprintf(stderr, "[stalls] %.2f ms from %.2f ms after start\n", span, busy_since_ms - started_ms);
    if (busy_since_ms - first_frame_ms <= window_ms && span > longest_ms) {
        longest_ms = span;
        longest_at_ms = busy_since_ms - started_ms;
    }
    /* A closing that runs out of time ends the process without its exit handlers. */
    if (busy_since_ms - first_frame_ms > window_ms) report();
}

static void looked(void) {
    if (frames > 0) busy_since_ms = now_ms();
}

typedef int (*Poll)(SDL_Event*);
typedef int (*WaitTimeout)(SDL_Event*, int);
typedef void (*Swap)(SDL_Window*);

/* SDL's own function of that name, the one this file stands in front of. */
#define REAL(name, type)            \
    static type real_##name = NULL; \
    if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

int SDL_PollEvent(SDL_Event* event) {
    REAL(SDL_PollEvent, Poll);
    looking();
    const int got = real_SDL_PollEvent(event);
    looked();
    return got;
}

int SDL_WaitEvent(SDL_Event* event) {
    REAL(SDL_WaitEvent, Poll);
    looking();
    const int got = real_SDL_WaitEvent(event);
    looked();
    return got;
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
    REAL(SDL_WaitEventTimeout, WaitTimeout);
    looking();
    const int got = real_SDL_WaitEventTimeout(event, timeout);
    looked();
    return got;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    REAL(SDL_GL_SwapWindow, Swap);
    real_SDL_GL_SwapWindow(window);
    const double now = now_ms();
    if (busy_since_ms >= 0 && busy_since_ms - first_frame_ms <= window_ms && timed_frames < 4096)
        frame_ms[timed_frames++] = now - busy_since_ms;
    if (frames++ == 0) busy_since_ms = first_frame_ms = now;
}
