// Events, threads and sleep of the OS layer, on whichever backend is built.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "os_sync.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kGenerousMs = 10000;

struct EventGuard {
    OsEvent event = OsCreateEvent();
    ~EventGuard() { OsCloseEvent(event); }
};

// Waits (without sleeping as synchronisation) until the thread has ended.
uint32_t ExitCodeWhenDone(OsThread thread) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGenerousMs);
    uint32_t code = OsGetExitCodeThread(thread);
    while (code == OS_STILL_ACTIVE && Clock::now() < deadline) {
        std::this_thread::yield();
        code = OsGetExitCodeThread(thread);
    }
    return code;
}

TEST(OsEvent, AutoResetKeepsOneSetForTheNextWait) {
    EventGuard e;
    ASSERT_NE(e.event, nullptr);
    EXPECT_EQ(OsWaitEvent(e.event, 0), OS_WAIT_TIMEOUT) << "created unset";
    EXPECT_TRUE(OsSetEvent(e.event));
    EXPECT_TRUE(OsSetEvent(e.event));  // merges with the first
    EXPECT_EQ(OsWaitEvent(e.event, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OsWaitEvent(e.event, 0), OS_WAIT_TIMEOUT) << "one wait consumes the set";
}

TEST(OsEvent, TimeoutWaitsAtLeastItsTime) {
    EventGuard e;
    const auto start = Clock::now();
    EXPECT_EQ(OsWaitEvent(e.event, 30), OS_WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));
}

TEST(OsEvent, ClosedHandleIsRefused) {
    OsEvent e = OsCreateEvent();
    ASSERT_NE(e, nullptr);
    OsCloseEvent(e);
    EXPECT_FALSE(OsSetEvent(e));
    EXPECT_EQ(OsWaitEvent(e, 0), OS_WAIT_FAILED);
    EXPECT_FALSE(OsSetEvent(nullptr));
    EXPECT_EQ(OsWaitEvent(nullptr, 0), OS_WAIT_FAILED);
    OsCloseEvent(nullptr);  // harmless
}

// A duplicate names the same event and stays open after the original closes:
// what a holder of someone else's event keeps.
TEST(OsEvent, DuplicateIsTheSameEventAndOutlivesTheOriginal) {
    OsEvent original = OsCreateEvent();
    OsEvent copy = OsDuplicateEvent(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_TRUE(OsSetEvent(original));
    EXPECT_EQ(OsWaitEvent(copy, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OsWaitEvent(original, 0), OS_WAIT_TIMEOUT) << "one event, one set";
    OsCloseEvent(original);
    EXPECT_TRUE(OsSetEvent(copy));
    EXPECT_EQ(OsWaitEvent(copy, 0), OS_WAIT_SIGNALLED);
    OsCloseEvent(copy);
    EXPECT_EQ(OsDuplicateEvent(copy), nullptr) << "closed";
    EXPECT_EQ(OsDuplicateEvent(nullptr), nullptr);
}

// A set from another thread wakes a waiter blocked with no time-out.
TEST(OsEvent, SetFromAnotherThreadWakesAnInfiniteWait) {
    EventGuard e;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = OsWaitEvent(e.event, 0xFFFFFFFFu); });
    EXPECT_TRUE(OsSetEvent(e.event));
    waiter.join();
    EXPECT_EQ(result.load(), OS_WAIT_SIGNALLED);
}

#ifndef _WIN32
// A closed event's descriptor number may come back as a file: setting or
// waiting on the stale handle must leave the file untouched.
TEST(OsEvent, StaleHandleNeverWritesToAFileThatTookItsNumber) {
    OsEvent stale = OsCreateEvent();
    OsCloseEvent(stale);
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(OsEventToRecord(stale), static_cast<int64_t>(fileno(file)) + 1) << "lowest free number";
    EXPECT_FALSE(OsSetEvent(stale));
    EXPECT_EQ(OsWaitEvent(stale, 0), OS_WAIT_FAILED);
    OsCloseEvent(stale);  // must not close the file
    EXPECT_GE(fputs("kept", file), 0);
    EXPECT_EQ(fflush(file), 0);
    EXPECT_EQ(ftell(file), 4);
    fclose(file);
}
#endif

// Two threads hand a token back and forth: no set may be lost between them.
TEST(OsEvent, PingPongAcrossThreadsLosesNoWake) {
    struct Pair {
        EventGuard ping, pong;
        int rounds = 20000;
    } pair;
    auto responder = [](void *raw) -> uint32_t {
        auto *p = static_cast<Pair *>(raw);
        for (int i = 0; i < p->rounds; ++i) {
            if (OsWaitEvent(p->ping.event, kGenerousMs) != OS_WAIT_SIGNALLED) return 1;
            OsSetEvent(p->pong.event);
        }
        return 0;
    };
    OsThread thread = OsCreateThread(responder, &pair);
    ASSERT_NE(thread, nullptr);
    int answered = 0;
    for (int i = 0; i < pair.rounds; ++i) {
        OsSetEvent(pair.ping.event);
        if (OsWaitEvent(pair.pong.event, kGenerousMs) != OS_WAIT_SIGNALLED) break;
        ++answered;
    }
    EXPECT_EQ(answered, pair.rounds);
    EXPECT_EQ(ExitCodeWhenDone(thread), 0u);
    OsJoinThread(thread);
}

TEST(OsThread, ExitCodeReadsStillActiveUntilTheProcReturns) {
    struct Start {
        EventGuard go;
        std::atomic<bool> ran{false};
    } start;
    auto proc = [](void *raw) -> uint32_t {
        auto *s = static_cast<Start *>(raw);
        s->ran = true;
        return OsWaitEvent(s->go.event, kGenerousMs) == OS_WAIT_SIGNALLED ? 42u : 7u;
    };
    OsThread thread = OsCreateThread(proc, &start);
    ASSERT_NE(thread, nullptr);
    while (!start.ran) std::this_thread::yield();  // starts at once, unprompted
    EXPECT_EQ(OsGetExitCodeThread(thread), OS_STILL_ACTIVE);
    for (OsPriority p : {OS_PRIORITY_TIME_CRITICAL, OS_PRIORITY_LOWEST, OS_PRIORITY_NORMAL})
        EXPECT_TRUE(OsSetThreadPriority(thread, p));
    OsSetEvent(start.go.event);
    EXPECT_EQ(ExitCodeWhenDone(thread), 42u);
    OsJoinThread(thread);
}

TEST(OsThread, CurrentThreadPriorityIsAcceptedAndRestored) {
    std::thread worker([] {
        for (OsPriority p : {OS_PRIORITY_LOWEST, OS_PRIORITY_TIME_CRITICAL, OS_PRIORITY_NORMAL})
            EXPECT_TRUE(OsSetCurrentThreadPriority(p));
    });
    worker.join();
}

TEST(OsSleep, SleepsAtLeastItsTime) {
    const auto start = Clock::now();
    OsSleep(20);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(19));
}

}  // namespace
