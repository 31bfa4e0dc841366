/* The little the examples need from the operating system: a pause and the
 * auto-reset event that tavocore's caller hands over in a NotifyRecord. On
 * Windows the event is a Win32 event handle; elsewhere it is an eventfd,
 * whose handle is the descriptor plus one. */
#ifndef EXAMPLE_OS_H
#define EXAMPLE_OS_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>

typedef HANDLE ExampleEvent;

static inline void ExampleSleepMs(uint32_t ms) { Sleep(ms); }

static inline ExampleEvent ExampleCreateEvent(void) { return CreateEventA(NULL, FALSE, FALSE, NULL); }

static inline int64_t ExampleEventRecord(ExampleEvent event) { return (int64_t)(intptr_t)event; }

/* 1 when set within the time, 0 on a time-out, -1 on failure. */
static inline int ExampleWaitEvent(ExampleEvent event, uint32_t timeoutMs)
{
    switch (WaitForSingleObject(event, timeoutMs)) {
    case WAIT_OBJECT_0: return 1;
    case WAIT_TIMEOUT: return 0;
    default: return -1;
    }
}

static inline void ExampleCloseEvent(ExampleEvent event) { CloseHandle(event); }

#else
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

typedef int ExampleEvent; /* -1 when none */

static inline void ExampleSleepMs(uint32_t ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static inline ExampleEvent ExampleCreateEvent(void) { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

static inline int64_t ExampleEventRecord(ExampleEvent event) { return (int64_t)event + 1; }

/* 1 when set within the time, 0 on a time-out, -1 on failure. Reading the
 * counter back to zero makes it auto-reset. */
static inline int ExampleWaitEvent(ExampleEvent event, uint32_t timeoutMs)
{
    struct pollfd ready;
    uint64_t count;
    ready.fd = event;
    ready.events = POLLIN;
    ready.revents = 0;
    int n;
    do
        n = poll(&ready, 1, (int)timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;
    return read(event, &count, sizeof count) == (ssize_t)sizeof count ? 1 : -1;
}

static inline void ExampleCloseEvent(ExampleEvent event) { close(event); }
#endif

#endif
