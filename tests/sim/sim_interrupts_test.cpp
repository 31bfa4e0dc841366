// Interrupts of the simulated board and the notification that carries them
// to the caller's events, set from the board's own thread.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

using Interrupts = BoardTest;

// A wait that must not be satisfied: long enough for a wrongly delivered
// interrupt of a running board (whose periods here are a few milliseconds).
constexpr uint32_t kQuietMs = 200;

void StartAutocal(BoardTest &t) {
    t.Write(INT_CNTRL, INT_SOURCE_AUTOCAL);
    t.Write(BCR, t.Read(BCR) | AUTOCAL_START);
}

TEST_F(Interrupts, EndOfAutocalibrationSetsTheRegisteredEvent) {
    Initialize();
    OsEvent event = Notify(KV_INT_LOCAL);
    StartAutocal(*this);
    ASSERT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
    EXPECT_FALSE(Read(BCR) & AUTOCAL_START) << "calibration over when the interrupt comes";
    EXPECT_EQ(KSim_InterruptCount(0), 1u);
    EXPECT_NE(KSim_LastInterruptTime(0), 0);
}

// What keeps an interrupt from reaching the event, and whether the board
// still counts it as raised.
TEST_F(Interrupts, NoEventWithoutInterruptEnableRegistrationOrBoardInterrupt) {
    struct Case {
        const char *name;
        bool neverInterrupt;
        bool disableAtBridge;
        uint8_t registeredFlags;
        uint64_t raised;
    } cases[] = {
        {"board never interrupts", true, false, KV_INT_LOCAL, 0},
        {"disabled at the bridge", false, true, KV_INT_LOCAL, 1},
        {"registered for DMA only", false, false, KV_INT_DMA_CH0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSim_SetNeverInterrupt(0, c.neverInterrupt);
        Initialize();
        OsEvent event = Notify(c.registeredFlags);
        if (c.disableAtBridge) {
            InterruptRecord sources{};
            sources.Flags = KV_INT_LOCAL;
            ASSERT_EQ(PlxPci_InterruptDisable(&device_, &sources), KvSuccess);
        }
        const uint64_t before = KSim_InterruptCount(0);
        StartAutocal(*this);
        WaitAutocalEnd();
        EXPECT_EQ(OsWaitEvent(event, kQuietMs), OS_WAIT_TIMEOUT);
        EXPECT_EQ(KSim_InterruptCount(0) - before, c.raised);
        ASSERT_EQ(Pelm_CancelNotification(&device_, LastRecord()), KvSuccess);
        notifications_.pop_back();
    }
}

// The threshold condition is level-sensitive by default: after a read that
// leaves the buffer at or above the threshold the board interrupts again.
// Edge-triggered, it interrupts only when the level rises through the
// threshold, so a backlog left above it never interrupts again.
struct ThresholdSteps {
    uint64_t afterTaking[3];  // 4, 8, 1 words: levels 16, 8, 7
    uint64_t afterRefill;     // one word more: level 8 again
};

void CheckThresholdInterrupts(BoardTest &t, const ThresholdSteps &expected) {
    t.Initialize();
    t.OpenDma();
    HostBlock &mem = t.Memory();
    OsEvent event = t.Notify(KV_INT_LOCAL);
    t.Write(IN_CNTRL, 8);
    t.Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));
    std::vector<uint32_t> words(20, TAVO_CODE_ZERO);
    KSim_LoadInput(0, words.data(), 7);
    EXPECT_EQ(KSim_InterruptCount(0), 0u);
    KSim_LoadInput(0, words.data(), 13);  // 20 words: crosses 8
    EXPECT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
    const uint32_t taken[3] = {4, 8, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(t.Transfer(mem, IN_DATA, taken[i]), KvSuccess);
        EXPECT_EQ(KSim_InterruptCount(0), expected.afterTaking[i]) << "after taking " << taken[i];
    }
    EXPECT_EQ(KSim_InputLevel(0), 7u);
    EXPECT_FALSE(t.Read(IN_CNTRL) & IN_THRESHOLD_FLAG);
    KSim_LoadInput(0, words.data(), 1);
    EXPECT_EQ(KSim_InterruptCount(0), expected.afterRefill);
    EXPECT_TRUE(t.Read(IN_CNTRL) & IN_THRESHOLD_FLAG);
}

TEST_F(Interrupts, ThresholdInterruptRecursWhileTheLevelStaysAtTheThreshold) {
    CheckThresholdInterrupts(*this, {{2, 3, 3}, 4});
}

TEST_F(Interrupts, EdgeTriggeredThresholdInterruptComesOnlyOnARisingLevel) {
    KSim_SetEdgeInterrupt(0, 1);
    CheckThresholdInterrupts(*this, {{1, 1, 1}, 2});
}

// A stalled transfer holds the reader while the board runs on: the words
// made meanwhile wait in the buffer (or are lost when it is full).
TEST_F(Interrupts, AStalledTransferLetsTheBoardRunOn) {
    Initialize();
    OpenDma();
    HostBlock &mem = Memory();
    KSim_SetCountingSource(0, 1);
    constexpr uint32_t kStallMs = 100;
    KSim_StallTransfer(0, 2, kStallMs);
    Write(RATE_A, 240);  // 100,000 scans a second
    ASSERT_EQ(Transfer(mem, IN_DATA, 64), KvSuccess);
    const auto start = Clock::now();
    ASSERT_EQ(Transfer(mem, IN_DATA, 64), KvSuccess);
    const auto held = Clock::now() - start;
    EXPECT_GE(held, std::chrono::milliseconds(kStallMs));
    // 100 ms at 100,000 scans a second, four words a scan, less a little.
    EXPECT_GT(KSim_InputLevel(0), 30000u);
    EXPECT_EQ(mem.Words()[0], (16u & IN_SAMPLE_MASK) | FIRST_CHAN) << "the transfer after the stall goes on in order";
    const auto next = Clock::now();
    ASSERT_EQ(Transfer(mem, IN_DATA, 64), KvSuccess);
    EXPECT_LT(Clock::now() - next, std::chrono::milliseconds(kStallMs)) << "one transfer only is held";
}

// A reader that leaves the buffer just short of the threshold puts the next
// crossing a word away. The board's thread, asleep until the crossing that a
// reader of whole blocks would leave, must move its wake-up for it: the
// interrupt comes a word's time later (1 ms here), not up to a block's time
// (64 ms) later. The median over several rounds decides, so that a round in
// which the host stalled does not.
TEST_F(Interrupts, ThresholdInterruptComesAtTheCrossingAfterAReadLeavesTheBufferShort) {
    constexpr uint32_t kThreshold = 64;
    constexpr uint32_t kWordsPerSecond = 1000;
    constexpr auto kBlockTime = std::chrono::milliseconds(1000 * kThreshold / kWordsPerSecond);
    constexpr int kRounds = 9;
    Initialize();
    OpenDma();
    HostBlock &mem = Memory();
    OsEvent event = Notify(KV_INT_LOCAL);
    Write(SCAN_CNTRL, Read(SCAN_CNTRL) | SINGLE_CHAN);
    Write(RATE_A, TAVO_RATE_CLOCK_HZ / kWordsPerSecond | RATE_DISABLE);
    Write(IN_CNTRL, kThreshold | IN_CLEAR);
    Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));
    Write(RATE_A, Read(RATE_A) & ~static_cast<uint32_t>(RATE_DISABLE));
    std::vector<Clock::duration> waits;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
        // A word arriving between these two calls leaves the level at the
        // threshold, which interrupts again at once: a round that says nothing.
        const uint32_t level = KSim_InputLevel(0);
        ASSERT_GE(level, kThreshold);
        ASSERT_EQ(Transfer(mem, IN_DATA, level - (kThreshold - 1)), KvSuccess);
        const auto taken = Clock::now();
        ASSERT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
        waits.push_back(Clock::now() - taken);
        ASSERT_EQ(Transfer(mem, IN_DATA, kThreshold), KvSuccess);  // below it again for the next round
    }
    std::nth_element(waits.begin(), waits.begin() + kRounds / 2, waits.end());
    EXPECT_LT(waits[kRounds / 2], kBlockTime / 2);
}

// Words loaded from this thread cross the threshold: the board's thread,
// asleep with nothing due (for up to a second), is woken to deliver the
// interrupt at once. The median over the rounds decides, as above.
TEST_F(Interrupts, InterruptRaisedByAnotherThreadsAccessIsDeliveredAtOnce) {
    constexpr uint32_t kThreshold = 8;
    constexpr int kRounds = 5;
    Initialize();
    OpenDma();
    HostBlock &mem = Memory();
    OsEvent event = Notify(KV_INT_LOCAL);
    Write(IN_CNTRL, kThreshold);
    Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));
    const std::vector<uint32_t> words(kThreshold, TAVO_CODE_ZERO);
    std::vector<Clock::duration> waits;
    for (int round = 0; round < kRounds; ++round) {
        const auto loaded = Clock::now();
        KSim_LoadInput(0, words.data(), kThreshold);
        ASSERT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
        waits.push_back(Clock::now() - loaded);
        ASSERT_EQ(Transfer(mem, IN_DATA, kThreshold), KvSuccess);
    }
    std::nth_element(waits.begin(), waits.begin() + kRounds / 2, waits.end());
    EXPECT_LT(waits[kRounds / 2], std::chrono::milliseconds(250));
}

TEST_F(Interrupts, DmaChannelInterruptReachesOnlyThatChannelsRegistration) {
    Initialize();
    OpenDma(1);
    HostBlock &mem = Memory();
    OsEvent local = Notify(KV_INT_LOCAL);
    OsEvent channel0 = Notify(KV_INT_DMA_CH0);
    OsEvent channel1 = Notify(KV_INT_DMA_CH1);
    ASSERT_EQ(Transfer(mem, OUT_DATA, 4, 2000, 1), KvSuccess);
    EXPECT_EQ(OsWaitEvent(channel1, kGenerousMs), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OsWaitEvent(channel0, 0), OS_WAIT_TIMEOUT);
    EXPECT_EQ(OsWaitEvent(local, 0), OS_WAIT_TIMEOUT);
}

// Once Pelm_CancelNotification has returned, the event is never set again,
// even while the board interrupts without pause from another thread's work.
TEST_F(Interrupts, CancelledEventIsNeverSetAgain) {
    Initialize();
    OpenDma();
    HostBlock &mem = Memory();
    OsEvent event = Notify(KV_INT_DMA_CH0);
    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0};
    std::thread storm([&] {
        while (!stop) {
            if (Transfer(mem, OUT_DATA, 1) == KvSuccess) ++transfers;
            Write(OUT_CNTRL, OUT_CLEAR);
        }
    });
    ASSERT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
    ASSERT_EQ(Pelm_CancelNotification(&device_, LastRecord()), KvSuccess);
    notifications_.pop_back();
    OsWaitEvent(event, 0);  // a set from before the cancellation may remain
    const int before = transfers;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (transfers < before + 200 && Clock::now() < deadline) std::this_thread::yield();
    stop = true;
    storm.join();
    EXPECT_GE(transfers, before + 200);
    EXPECT_EQ(OsWaitEvent(event, 0), OS_WAIT_TIMEOUT);
    EXPECT_EQ(Pelm_CancelNotification(&device_, &*owned_.back()), KvFailed) << "nothing left to cancel";
}

// The board's thread sets events after it has let go of the board's lock.
// Held at that point with an interrupt raised, the registration is cancelled
// or given another event: once the call has returned, the old event is never
// set, nor a new event that takes the number of a handle the board closed.
// A registration made before and listed after it shows that the delivery
// has run.
TEST_F(Interrupts, EventCancelledOrReplacedBeforeADeliveryUnderWayIsNotSet) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "cancelled");
        Initialize();
        OsEvent old = Notify(KV_INT_LOCAL);
        NotifyRecord *record = LastRecord();
        OsEvent witness = Notify(KV_INT_LOCAL);
        const uint64_t before = KSim_InterruptCount(0);
        KSim_HoldDeliveries(0, 1);
        StartAutocal(*this);
        ASSERT_EQ(KSim_WaitDeliveryHeld(0, kGenerousMs), 1) << "the end of autocalibration on its way";
        OsEvent fresh = nullptr;
        if (replace) {
            fresh = OsCreateEvent();
            events_.push_back(fresh);
            record->Event = OsEventToRecord(fresh);
            InterruptRecord sources{};
            sources.Flags = KV_INT_LOCAL;
            ASSERT_EQ(Pelm_RegisterForNotification(&device_, &sources, record), KvSuccess);
        } else {
            ASSERT_EQ(Pelm_CancelNotification(&device_, record), KvSuccess);
            notifications_.erase(notifications_.begin());
        }
        OsEvent bystander = OsCreateEvent();
        events_.push_back(bystander);
        KSim_HoldDeliveries(0, 0);
        ASSERT_EQ(OsWaitEvent(witness, kGenerousMs), OS_WAIT_SIGNALLED);
        EXPECT_EQ(OsWaitEvent(old, 0), OS_WAIT_TIMEOUT);
        EXPECT_EQ(OsWaitEvent(bystander, 0), OS_WAIT_TIMEOUT);
        if (replace) {
            EXPECT_EQ(OsWaitEvent(fresh, 0), OS_WAIT_SIGNALLED);
        }
        EXPECT_EQ(KSim_InterruptCount(0) - before, 1u);
        for (NotifyRecord *n : notifications_) Pelm_CancelNotification(&device_, n);
        notifications_.clear();
    }
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// A program may end with its board still open and interrupting: the board's
// thread must neither hang the exit nor crash it.
TEST(BoardLifetime, ProcessExitsWithABoardStillOpenAndInterrupting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            KSim_Reset();
            KSim_SetTiming(0, 0, 0);
            DeviceKey key = AnyKey();
            DeviceObject device{};
            PlxPci_DeviceFind(&key, 0);
            PlxPci_DeviceOpen(&key, &device);
            OsEvent event = OsCreateEvent();
            NotifyRecord notify{};
            notify.Event = OsEventToRecord(event);
            InterruptRecord sources{};
            sources.Flags = KV_INT_ENABLE | KV_INT_LOCAL;
            PlxPci_InterruptEnable(&device, &sources);
            Pelm_RegisterForNotification(&device, &sources, &notify);
            auto write = [&](uint32_t offset, uint32_t value) {
                PlxPci_PciBarSpaceWrite(&device, KV_BAR_REGISTERS, offset, &value, 4, KV_ACCESS_32BIT, 0);
            };
            write(IN_CNTRL, 64);
            write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));
            write(RATE_A, TAVO_RATE_CLOCK_HZ / 100000);
            const bool interrupted = OsWaitEvent(event, kGenerousMs) == OS_WAIT_SIGNALLED;
            uint32_t word = 0;  // a read re-asserts the interrupt: one more is on its way
            PlxPci_PciBarSpaceRead(&device, KV_BAR_REGISTERS, IN_DATA, &word, 4, KV_ACCESS_32BIT, 0);
            std::exit(interrupted ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
// A cancel that fails leaves the registration in place; the caller closes
// its event anyway, and the system hands the handle's value to a new event.
// The board must go on setting the event it registered, never the newcomer.
TEST_F(Interrupts, RegistrationOutlivingItsClosedEventNeverSetsAnEventReusingTheHandle) {
    Initialize();
    OsEvent closed = OsCreateEvent();
    ASSERT_NE(closed, nullptr);
    auto *record = new NotifyRecord{};
    owned_.emplace_back(record);
    record->Event = OsEventToRecord(closed);
    InterruptRecord sources{};
    sources.Flags = KV_INT_ENABLE | KV_INT_LOCAL;
    ASSERT_EQ(PlxPci_InterruptEnable(&device_, &sources), KvSuccess);
    sources.Flags = KV_INT_LOCAL;
    ASSERT_EQ(Pelm_RegisterForNotification(&device_, &sources, record), KvSuccess);
    notifications_.push_back(record);  // still registered: cancelled at tear-down
    KSim_FailCall("Pelm_CancelNotification", KvFailed, 1);
    ASSERT_EQ(Pelm_CancelNotification(&device_, record), KvFailed);
    OsCloseEvent(closed);

    // New events until one gets the closed handle's value.
    OsEvent reused = nullptr;
    for (int i = 0; i < 256 && reused == nullptr; ++i) {
        OsEvent e = OsCreateEvent();
        ASSERT_NE(e, nullptr);
        events_.push_back(e);
        if (e == closed) reused = e;
    }
    if (reused == nullptr) GTEST_SKIP() << "the system gave no new event the closed handle's value";

    // Registered after the stale registration, so set after it in one delivery.
    OsEvent witness = Notify(KV_INT_LOCAL);
    StartAutocal(*this);
    ASSERT_EQ(OsWaitEvent(witness, kGenerousMs), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OsWaitEvent(reused, 0), OS_WAIT_TIMEOUT);
}

#ifndef _WIN32
// A value that is no open event cannot be registered. Not on Windows, which
// may give a closed handle's value to any new object of the process at once.
TEST_F(Interrupts, RegistrationOfAClosedEventIsRefused) {
    Initialize();
    OsEvent closed = OsCreateEvent();
    OsCloseEvent(closed);
    NotifyRecord record{};
    record.Event = OsEventToRecord(closed);
    InterruptRecord sources{};
    sources.Flags = KV_INT_LOCAL;
    EXPECT_EQ(Pelm_RegisterForNotification(&device_, &sources, &record), KvInvalidData);
}
#endif

}  // namespace simtest
