// One simulated Ovrin board: its registers, input and output buffers, rate
// generators, autocalibration, interrupts and the thread that raises them.
//
// The board is paced by the real clock, lazily: every access first brings
// the board up to "now" (scans generated, output words clocked out, timed
// operations finished). The board's own thread sleeps until the next thing
// due (threshold reached, autocalibration done) and delivers interrupts, so
// that registered events are always set from the board's thread: after it
// has released the board's lock, under a lock of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "korvane.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore_regs.h"
#include "input_runs.h"

namespace ksim {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kOutputs = 4;
constexpr uint32_t kDefaultInitMs = 5;
constexpr uint32_t kDefaultAutocalMs = 1000;
// A second at the top rate (4,000,000 words a second): see the README for
// why the default bench needs that much.
constexpr uint32_t kDefaultInputCapacity = 4u << 20;
// The small-buffer preset: about 2 ms at the top rate.
constexpr uint32_t kSmallInputCapacity = 8192;
constexpr uint32_t kOutputCapacity = 1u << 20;
constexpr size_t kRecordCapacity = 1u << 20;
constexpr uint32_t kFirmwareRevision = 0x0107;
constexpr uint32_t kAutocalEntries = 10;

// What a test or preset sets; survives opening and closing the device.
struct BoardSettings {
    uint32_t initMs = kDefaultInitMs;
    uint32_t autocalMs = kDefaultAutocalMs;
    uint32_t inputCapacity = kDefaultInputCapacity;
    Source sources[kChannels];
    bool counting = false;
    uint16_t dioPins = 0;
    bool neverInterrupt = false;
    bool autocalFails = false;
    uint32_t initResult = 0;
    bool dmaTimeout = false;
    bool threadFails = false;  // the board's thread cannot be created
    bool edgeInterrupt = false;  // threshold interrupt on the rising edge only
    uint32_t rateClockHz = TAVO_RATE_CLOCK_HZ;  // what rates A and B divide; never 0
};

// One input transfer held up as if the host had taken the reader's CPU.
struct TransferStall {
    uint32_t nth = 0;  // counted from when it was set; 0 = none
    uint32_t ms = 0;
    uint32_t seen = 0;
};

struct Notification {
    const NotifyRecord *record;
    uint8_t flags;
    OsEvent event;  // the board's own duplicate of the caller's event
};

class Board {
public:
    Board();
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Open starts the board's thread, false when it cannot be created (the
    // board stays closed); Close stops it, drops notifications and DMA
    // channels, and wakes any transfer still waiting.
    bool Open();
    void Close();

    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);

    // Demand-mode transfer from IN_DATA: waits until the buffer holds the
    // words, or the time-out passes (KvWaitTimeout). A transfer to OUT_DATA
    // appends the words. Each raises the channel's interrupt when done.
    KvStatus TransferFromInput(uint32_t *host, uint32_t words, uint64_t timeoutMs, int channel);
    KvStatus TransferToOutput(const uint32_t *host, uint32_t words, uint64_t timeoutMs, int channel);

    bool OpenDmaChannel(int channel);
    bool CloseDmaChannel(int channel);
    void EnableInterrupts(uint8_t flags, bool on);
    // False when the event cannot be duplicated (not an open event).
    bool Register(const NotifyRecord *record, uint8_t flags, OsEvent event);
    bool Cancel(const NotifyRecord *record);

    // Control and inspection.
    uint32_t PeekRegister(uint32_t offset);
    BoardSettings Settings();
    void Configure(const BoardSettings &settings);
    void LoadInput(const uint32_t *words, uint32_t count);
    void StallTransfer(uint32_t nth, uint32_t ms);
    void HoldDeliveries(bool on);
    bool WaitDeliveryHeld(uint32_t timeoutMs);
    uint32_t InputLevel();
    uint64_t OverflowCount();
    uint64_t InterruptCount();
    int64_t LastInterruptNs();
    void Outputs(uint16_t code[kOutputs]);
    size_t OutputRecord(KSimOutputEntry *entries, size_t max);
    size_t OutputRecordSince(uint64_t sequence, KSimOutputSample *samples, size_t max);
    uint64_t OutputRecordTotal();
    void ClearOutputRecord();
    bool WaitOutputIdle(uint32_t timeoutMs);
    bool WaitOutputRecord(uint64_t total, uint32_t timeoutMs);

private:
    // An access from another thread: holds the board's lock and, as it ends,
    // wakes the board's thread if the access raised an interrupt or moved
    // what is due next before the thread's wake-up time. The wake comes after
    // the unlock, so that the woken thread does not block on the lock at once.
    class Access {
    public:
        explicit Access(Board &board) : board_(board), lock_(board.mutex_) {}
        ~Access();
        Access(const Access &) = delete;
        Access &operator=(const Access &) = delete;
        std::unique_lock<std::mutex> &Lock() { return lock_; }

    private:
        Board &board_;
        std::unique_lock<std::mutex> lock_;
    };

    static uint32_t ThreadMain(void *self);
    void Run();

    // Everything below runs with mutex_ held.
    void ResetRegisters(Clock::time_point now);
    void Advance(Clock::time_point now);
    void FinishTimedOperations(Clock::time_point now);
    void Raise(uint8_t source);
    bool Deliverable(uint8_t source) const;
    uint8_t TakeDeliveries();
    void DropNotifications();
    // Sets the events of the registrations for `sources`; without mutex_.
    void Deliver(uint8_t sources);
    void WaitWhileHeld();
    Clock::time_point NextDue(Clock::time_point now);
    uint32_t Peek(uint32_t offset);
    uint32_t ReadBcr() const;
    void WriteBcr(uint32_t value, Clock::time_point now);
    void WriteRate(bool rateA, uint32_t value, Clock::time_point now);

    // Inputs (sim_input.cpp).
    void GenerateInputs(Clock::time_point now);
    void ProduceScans(uint64_t ticks);
    std::shared_ptr<const Sampling> CurrentSampling();
    uint32_t NoiseCode(double level, double amplitude);
    void PushInput(uint32_t word);
    uint32_t PopInput();
    uint32_t PeekInput() const;
    void TakeInput(uint32_t *out, uint32_t words);
    void ClearInput();
    uint32_t WordsPerScan() const;
    uint32_t Threshold() const;
    bool ThresholdInterruptOn() const;
    void CheckThresholdAfterRead();
    Clock::time_point TimeOfInputLevel(uint32_t level) const;
    uint64_t RemainingOutputTicks() const;
    Clock::time_point TimeOfOutputTick(uint64_t tick) const;

    // Outputs (sim_output.cpp).
    void ClockOutputs(Clock::time_point now);
    bool HasOutputWork() const;
    void PlayNextWord();
    void ApplyOutputWord(uint32_t word);
    void SetOutputs(const uint16_t codes[kOutputs]);
    void AppendOutput(uint32_t word);
    void ClearOutput();
    bool OutputIdle() const;

    std::mutex mutex_;
    std::condition_variable wake_;  // the board's thread
    // When the board's thread wakes next by itself.
    Clock::time_point sleepUntil_ = Clock::time_point::max();
    // Set by an access that wants the board's thread to look again; kept
    // while the thread is out delivering, so that no such wake is lost.
    bool wakeRequested_ = false;
    std::condition_variable data_;  // transfers and waits of the control API

    BoardSettings settings_;

    // Registers as the board holds them.
    uint32_t bcr_ = BCR_INIT_DONE;
    uint32_t intCntrl_ = 0;
    uint32_t inCntrl_ = 0;
    uint32_t rateA_ = 0;
    uint32_t rateB_ = 0;
    uint32_t outCntrl_ = 0;
    uint32_t scanCntrl_ = 0;
    uint32_t dio_ = 0;
    uint32_t autocalIndex_ = 0;
    uint32_t autocalValues_[kAutocalEntries] = {};

    bool initializing_ = false;
    Clock::time_point initEnd_{};
    bool autocalRunning_ = false;
    Clock::time_point autocalEnd_{};

    // Rate generator A and the input buffer.
    bool rateARunning_ = false;
    Clock::time_point baseA_{};
    uint64_t baseTicksA_ = 0;
    uint64_t scans_ = 0;  // since rate A last started
    // The input buffer: runs of words, oldest first (input_runs.h).
    std::deque<InputRun> input_;
    uint32_t level_ = 0;
    uint64_t overflow_ = 0;
    uint64_t serial_ = 0;  // words rate A has made, lost ones included
    // What the next scans are made of; rebuilt after anything it holds may
    // have changed (a register write, a setting, the outputs).
    std::shared_ptr<const Sampling> sampling_;
    bool samplingStale_ = true;
    uint32_t noise_ = 0x2545F491u;  // autocalibration's results

    // Rate generator B, the output buffer and the four outputs.
    bool rateBRunning_ = false;
    Clock::time_point baseB_{};
    uint64_t baseTicksB_ = 0;
    uint64_t ticksB_ = 0;  // since the board was opened
    std::vector<uint32_t> outWords_;
    size_t outRead_ = 0;
    size_t playPos_ = 0;
    bool playedOnce_ = false;
    bool burstActive_ = false;
    uint32_t burstsQueued_ = 0;
    size_t burstPos_ = 0;
    size_t nextBurst_ = 0;
    uint16_t outputs_[kOutputs];
    uint16_t held_[kOutputs];
    std::vector<KSimOutputEntry> record_;
    std::vector<int64_t> recordNs_;  // when each entry of record_ happened
    size_t recordStart_ = 0;
    uint64_t recordTotal_ = 0;

    // Bridge, notification and DMA.
    bool open_ = false;
    bool stop_ = false;
    OsThread thread_ = nullptr;
    bool localEnabled_ = false;
    bool dmaEnabled_[2] = {false, false};
    bool dmaOpen_[2] = {false, false};
    uint8_t pending_ = 0;  // KV_INT_* sources raised, not yet delivered
    uint64_t interrupts_ = 0;
    std::atomic<int64_t> lastInterruptNs_{0};
    // Changed with both mutex_ and eventsMutex_ held; read under either. The
    // board's thread sets events under eventsMutex_ alone, so a cancel or a
    // new registration waits for a delivery under way and is seen by the
    // next: a cancelled or replaced event is never set after its call returns.
    std::mutex eventsMutex_;
    std::vector<Notification> notifications_;
    TransferStall stall_;
    // KSim_HoldDeliveries: the board's thread waits before each delivery.
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    std::atomic<bool> holding_{false};
    bool deliveryHeld_ = false;
};

}  // namespace ksim
