// Events, threads and sleep on POSIX.
//
// An event is an eventfd, a kernel object like a Win32 event: every module
// that links this layer can set or wait on it, with no table to share. The
// handle is the descriptor plus one, so that no handle is null.

#include "os_sync.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

// --- Events ------------------------------------------------------------------

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The descriptor a handle names, or -1 for one that is not an eventfd. A
// closed handle's number may since name a file or a socket; writing or
// reading eight bytes there would corrupt it, so only an anonymous-inode
// descriptor (eventfd, timerfd, epoll, ..., where a stray read or write
// fails or is harmless) is accepted.
int EventFd(OsEvent event) {
    const intptr_t value = reinterpret_cast<intptr_t>(event);
    if (value <= 0 || value - 1 > INT_MAX) return -1;
    const int fd = static_cast<int>(value - 1);
    struct stat info {};
    if (fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != 0) return -1;
    return fd;
}

OsEvent HandleOf(int fd) { return reinterpret_cast<OsEvent>(static_cast<intptr_t>(fd) + 1); }

// --- Threads -----------------------------------------------------------------

struct ThreadState {
    pthread_t id{};
    OsThreadProc proc = nullptr;
    void *parameter = nullptr;
    std::atomic<uint32_t> exitCode{OS_STILL_ACTIVE};
    // The kernel's id of the thread, for per-thread nice values; 0 until known.
    std::atomic<pid_t> tid{0};
};

void *ThreadMain(void *raw) {
    auto *state = static_cast<ThreadState *>(raw);
    state->tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    state->tid.notify_all();
    const uint32_t code = state->proc(state->parameter);
    state->exitCode.store(code, std::memory_order_release);
    return nullptr;
}

constexpr int LOWEST_NICE = 10;

// Real-time scheduling where the process may use it, otherwise the best nice
// value it is allowed; never an error for the caller.
bool ApplyPriority(pthread_t thread, pid_t tid, OsPriority priority) {
    sched_param param{};
    if (priority == OS_PRIORITY_TIME_CRITICAL) {
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) return true;
        for (int nice = -20; nice <= 0; ++nice)
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
        return true;
    }
    param.sched_priority = 0;
    pthread_setschedparam(thread, SCHED_OTHER, &param);
    // Lowest is two steps below normal among seven, as on Windows: nice 10
    // yields to every normal thread yet still gets a tenth of a core beside
    // one that never sleeps. Nice 19 (a seventieth) starved the disk writer
    // beside two busy threads, ending acquisitions with "Not fast enough".
    const int nice = priority == OS_PRIORITY_LOWEST ? LOWEST_NICE : 0;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    return true;
}

}  // namespace

OsEvent OsCreateEvent() {
    // Non-blocking, so that a waiter that loses the counter to another waiter
    // polls again instead of blocking in read.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd < 0 ? nullptr : HandleOf(fd);
}

OsEvent OsDuplicateEvent(OsEvent event) {
    const int fd = EventFd(event);
    if (fd < 0) return nullptr;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? nullptr : HandleOf(copy);
}

bool OsSetEvent(OsEvent event) {
    const int fd = EventFd(event);
    if (fd < 0) return false;
    const uint64_t one = 1;
    for (;;) {
        if (write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
        // EAGAIN: the counter is nearly full, so the event is set already.
        if (errno == EAGAIN) return true;
        if (errno != EINTR) return false;
    }
}

// Auto-reset: a wait that finds the counter non-zero reads it back to zero,
// so any number of sets before the wait make one wake-up.
OsWaitResult OsWaitEvent(OsEvent event, uint32_t timeoutMs) {
    const int fd = EventFd(event);
    if (fd < 0) return OS_WAIT_FAILED;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t count = 0;
        if (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return OS_WAIT_SIGNALLED;
        if (errno != EAGAIN && errno != EINTR) return OS_WAIT_FAILED;
        int pollMs = -1;
        if (timeoutMs != kInfinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return OS_WAIT_TIMEOUT;
            pollMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd ready{fd, POLLIN, 0};
        const int n = poll(&ready, 1, pollMs);
        if (n < 0 && errno != EINTR) return OS_WAIT_FAILED;
        if (n > 0 && (ready.revents & (POLLNVAL | POLLERR))) return OS_WAIT_FAILED;
    }
}

void OsCloseEvent(OsEvent event) {
    const int fd = EventFd(event);
    if (fd >= 0) close(fd);
}

OsThread OsCreateThread(OsThreadProc proc, void *parameter) {
    if (proc == nullptr) return nullptr;
    auto *state = new (std::nothrow) ThreadState;
    if (state == nullptr) return nullptr;
    state->proc = proc;
    state->parameter = parameter;
    if (pthread_create(&state->id, nullptr, ThreadMain, state) != 0) {
        delete state;
        return nullptr;
    }
    return state;
}

bool OsSetThreadPriority(OsThread thread, OsPriority priority) {
    if (thread == nullptr) return false;
    auto *state = static_cast<ThreadState *>(thread);
    // The thread publishes its kernel id as its first act.
    state->tid.wait(0, std::memory_order_acquire);
    return ApplyPriority(state->id, state->tid.load(std::memory_order_acquire), priority);
}

bool OsSetCurrentThreadPriority(OsPriority priority) {
    return ApplyPriority(pthread_self(), static_cast<pid_t>(syscall(SYS_gettid)), priority);
}

uint32_t OsGetExitCodeThread(OsThread thread) {
    if (thread == nullptr) return OS_STILL_ACTIVE;
    return static_cast<ThreadState *>(thread)->exitCode.load(std::memory_order_acquire);
}

void OsJoinThread(OsThread thread) {
    if (thread == nullptr) return;
    auto *state = static_cast<ThreadState *>(thread);
    pthread_join(state->id, nullptr);
    delete state;
}

void OsSleep(uint32_t ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}
