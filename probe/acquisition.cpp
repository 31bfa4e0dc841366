// Menu entry C: continuous acquisition of input channels 0 to 3 by interrupt
// and DMA into two one-second buffers, counted on the screen or streamed to
// the data files through the disk writer thread (disk_writer.cpp).
#include <cstdlib>

#include "disk_writer.h"
#include "os_disk.h"
#include "os_sync.h"
#include "probe.h"
#include "run_record.h"
#include "scan_account.h"

namespace {

constexpr int32_t RATE_MIN = 1024;
constexpr int32_t RATE_MAX = 1000000;
constexpr uint32_t SCAN_WORDS = 4;       // a scan of channels 0 to 3
constexpr uint32_t BLOCK_WORDS = 4096;   // one interrupt, one DMA transfer
constexpr uint32_t DMA_CHANNEL = 0;
// INT_B = 1: an interrupt each time the input buffer reaches IN_THRESHOLD.
constexpr uint32_t THRESHOLD_INTERRUPT = TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD);
constexpr uint32_t INTERRUPT_TIMEOUT_MS = 2000;
constexpr uint32_t INIT_SETTLE_MS = 20;
constexpr uint32_t STOP_SETTLE_MS = 150;
constexpr uint16_t STATUS_ROW = 19;
constexpr uint16_t PROGRESS_COL = 7;
constexpr uint16_t PROGRESS_ROW = 4;
constexpr uint32_t PROGRESS_STEP = 64;
constexpr uint32_t PROGRESS_WRAP = 3968;  // blank the progress line every 64 blocks
constexpr double WORDS_PER_MSAMPLE = 1000000.0;
constexpr double BYTES_PER_MBYTE = 1000000.0;
// The data files go to the current directory; its file system is the one
// that must have room for them.
constexpr const char *DATA_DIRECTORY = ".";
// The deepest threshold the board takes: how far the words left in its
// buffer after a run can be measured.
constexpr uint32_t THRESHOLD_DEEPEST = IN_THRESHOLD_MASK >> IN_THRESHOLD_SHIFT;

// Input ranges by INPUT_RANGE, in volts either side of zero; 3 names none.
constexpr double RANGE_VOLTS[] = {2.5, 5.0, 10.0, RUN_RECORD_RANGE_UNKNOWN};

// Where the blocks drained after the stop go: they are past the run's end.
uint32_t DrainBlock[BLOCK_WORDS];
// The run's loss accounting: too large for the stack.
ScanAccount Account;

// The operator's entries and the sizes that follow from them.
struct RunPlan {
    int32_t rate;            // scans per second
    int32_t seconds;         // collection time S
    bool save;
    uint32_t divisor;        // RATE_DIV
    uint32_t wordsPerSecond; // W: the size of each buffer
    uint32_t blocksPerBuffer;// K
    uint32_t bufferWords;    // H = K blocks, handed off per filled buffer
    double bytesToStore;     // T, for the file plan
    double bytesToWrite;     // what the writer will write: S + 1 buffers of H words
};

uint32_t Board() { return static_cast<uint32_t>(BoardNum); }

// After a refused entry: a key, then the dialogue again on a clear screen.
void AskAgain() {
    PressAnyKey();
    FlushKeys();
    ClearScreen();
    GotoXY(ScreenCol, ScreenRow);
}

// Reads rate, collection time and the save answer. False when an entry was
// refused; the screen is then ready for the rate again.
bool ReadEntries(RunPlan *plan) {
    ConPrint("Please enter the sample rate (Hz)... ");
    int32_t rate = 0;
    const bool rateRead = ReadDecimal(&rate);
    FlushKeys();
    if (!rateRead) {
        ConPrint("\n  Invalid Entry - please enter a whole number");
        AskAgain();
        return false;
    }
    if (static_cast<uint32_t>(rate) - static_cast<uint32_t>(RATE_MIN) >
        static_cast<uint32_t>(RATE_MAX - RATE_MIN)) {
        ConPrint("\n  Invalid Rate %ld (1024 Min : 1000000 Max)", static_cast<long>(rate));
        AskAgain();
        return false;
    }
    NextLine();
    ConPrint("Please enter the desired collection time (Sec)... ");
    int32_t seconds = 0;
    const bool secondsRead = ReadDecimal(&seconds);
    FlushKeys();
    if (!secondsRead) {
        ConPrint("\n  Invalid Entry - please enter a whole number");
        AskAgain();
        return false;
    }
    if (seconds < 0) {
        ConPrint("\n  Invalid Collection Time %ld (0 Min)", static_cast<long>(seconds));
        AskAgain();
        return false;
    }
    NextLine();
    LastKey = static_cast<char>(PromptKey("Write data to Disk ? Y or N"));
    FlushKeys();

    plan->rate = rate;
    plan->seconds = seconds;
    plan->save = LastKey == 'Y';
    plan->divisor = TAVO_RATE_CLOCK_HZ / static_cast<uint32_t>(rate);
    plan->wordsPerSecond = static_cast<uint32_t>(rate) * SCAN_WORDS;
    plan->blocksPerBuffer = plan->wordsPerSecond / BLOCK_WORDS;
    plan->bufferWords = plan->blocksPerBuffer * BLOCK_WORDS;
    plan->bytesToStore = static_cast<double>(seconds) * plan->wordsPerSecond * sizeof(uint32_t);
    // The run fills one buffer more than its seconds (the loop counts from 0
    // to S), and the writer writes every buffer handed to it.
    plan->bytesToWrite = (static_cast<double>(seconds) + 1) * plan->bufferWords * sizeof(uint32_t);
    return true;
}

// Four-channel scans at the plan's rate, an interrupt every block.
void SetUpBoard(const RunPlan &plan) {
    Tavo_Initialize(Board(), &ApiStatus);
    Pause(INIT_SETTLE_MS);
    WriteReg(SCAN_CNTRL, ReadReg(SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
    WriteReg(RATE_A, plan.divisor);
    WriteReg(IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, BLOCK_WORDS));
}

enum DiskCheck { DISK_ROOM, DISK_SHORT, DISK_UNKNOWN };

DiskCheck CheckDiskSpace(const RunPlan &plan) {
    uint64_t available = 0;
    if (!OsDiskFreeBytes(DATA_DIRECTORY, &available)) {
        ConPrint("\n  Unable to determine available disk space\n  Cannot continue");
        PressAnyKey();
        FlushKeys();
        return DISK_UNKNOWN;
    }
    if (available < static_cast<uint64_t>(plan.bytesToWrite)) {
        ConPrint("\n  Not Enough Disk Space for %.1lf MBytes", plan.bytesToWrite / BYTES_PER_MBYTE);
        GotoXY(ScreenCol, ScreenRow);
        AskAgain();
        return DISK_SHORT;
    }
    return DISK_ROOM;
}

void ReleaseBuffers() {
    std::free(InBufA.exchange(nullptr));
    std::free(InBufB.exchange(nullptr));
    std::free(SaveBuf.exchange(nullptr));
}

// InBufA, InBufB and SaveBuf, zero-filled, in that order; false at the first
// that cannot be had.
bool ObtainBuffers(uint32_t words) {
    std::atomic<uint32_t *> *buffers[] = {&InBufA, &InBufB, &SaveBuf};
    for (std::atomic<uint32_t *> *buffer : buffers) {
        auto *block = static_cast<uint32_t *>(std::calloc(words, sizeof(uint32_t)));
        if (block == nullptr) return false;
        buffer->store(block);
    }
    return true;
}

// Writes a word of every page of the buffers the run fills: zero-filled
// blocks of this size come as untouched pages, each taken from the system
// at its first write. Done before rate A starts, no page is taken inside
// the loop, on the acquisition's time nor on the writer's.
void TouchBuffers(const RunPlan &plan) {
    constexpr uint32_t PAGE_WORDS = 1024;  // 4 KiB, the smallest page of the platforms
    volatile uint32_t *buffers[] = {InBufA.load(), InBufB.load(), plan.save ? SaveBuf.load() : nullptr};
    for (volatile uint32_t *buffer : buffers) {
        if (buffer == nullptr) continue;
        for (uint32_t at = 0; at < plan.wordsPerSecond; at += PAGE_WORDS) buffer[at] = 0;
        buffer[plan.wordsPerSecond - 1] = 0;
    }
}

// Interrupt, notification and DMA channel for the run. On failure whatever
// of it succeeded is undone and false returned.
bool ArmBoard(NotifyRecord *notify) {
    int32_t status = 0;
    Tavo_EnableInterrupt(Board(), THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &status);
    const int32_t registered =
        Tavo_Register_Interrupt_Notify(Board(), notify, THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &status);
    const int32_t opened = Tavo_Open_DMA_Channel(Board(), DMA_CHANNEL, &status);
    if (status == 0) return true;
    ApiStatus = status;
    if (opened == ApiSuccess) Tavo_Close_DMA_Channel(Board(), DMA_CHANNEL, &ApiStatus);
    if (registered == ApiSuccess) Tavo_Cancel_Interrupt_Notify(Board(), notify, &ApiStatus);
    Tavo_DisableInterrupt(Board(), THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &ApiStatus);
    return false;
}

// Reads IN_THRESHOLD_FLAG: true while the board holds a block. The reading
// goes to the loss accounting with the time it was read in.
bool BlockWaiting(ScanAccount *account) {
    const double early = HostSeconds();
    const bool waiting = (ReadReg(IN_CNTRL) & IN_THRESHOLD_FLAG) != 0;
    if (waiting) {
        AccountAboveThreshold(account, early, HostSeconds());
    } else {
        AccountBelowThreshold(account, early, HostSeconds());
    }
    return waiting;
}

// Stops rate generator A, so that the board makes no scan past the run, and
// moves what it still holds above the threshold out of its buffer.
void StopScans(const RunPlan &plan, ScanAccount *account) {
    const double early = HostSeconds();
    WriteReg(RATE_A, plan.divisor | RATE_DISABLE);
    AccountStop(account, early, HostSeconds());
    int32_t status = 0;
    while ((ReadReg(IN_CNTRL) & IN_THRESHOLD_FLAG) != 0) {
        if (Tavo_DMA_FROM_Buffer(Board(), DMA_CHANNEL, BLOCK_WORDS, DrainBlock, &status) != BLOCK_WORDS) {
            AccountTransferFailed(account);
            break;
        }
        AccountReceived(account, BLOCK_WORDS);
    }
}

// The words left in the stopped board's buffer: the deepest threshold whose
// flag still reads set. Leaves the threshold at a block again.
void MeasureLeft(ScanAccount *account) {
    uint32_t low = 0;
    uint32_t high = THRESHOLD_DEEPEST + 1;  // the first threshold not reached
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        WriteReg(IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, middle));
        if (ReadReg(IN_CNTRL) & IN_THRESHOLD_FLAG) {
            low = middle;
        } else {
            high = middle;
        }
    }
    WriteReg(IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, BLOCK_WORDS));
    AccountLeft(account, low, low < THRESHOLD_DEEPEST);
}

// Says how many scans the run lost and when, beside the sample count.
void ReportLoss(const ScanLoss &loss) {
    if (!loss.lost) return;
    ConPrint("\n  DATA LOST: %.0lf scans %c%.0lf (%.0lf samples) never reached the program\n", loss.scans,
             PLUS_MINUS, loss.tolerance, loss.scans * SCAN_WORDS);
    if (loss.lostSecondCount == 0) return;
    ConPrint("  Lost in second");
    const uint32_t listed = loss.lostSecondCount < LOST_SECONDS_MAX ? loss.lostSecondCount : LOST_SECONDS_MAX;
    for (uint32_t i = 0; i < listed; ++i) ConPrint(" %lu", static_cast<unsigned long>(loss.lostSeconds[i]));
    if (loss.lostSecondCount > listed) {
        ConPrint(" and %lu more", static_cast<unsigned long>(loss.lostSecondCount - listed));
    }
    ConPrint(" of the run\n");
}

// The board's own clock, when it is not what the divisor was worked out for.
void ReportRate(const ScanLoss &loss, const RunPlan &plan) {
    if (!loss.rateDeparts) return;
    ConPrint("\n  Scan rate measured: %.0lf scans/s (%ld set)\n", loss.rate, static_cast<long>(plan.rate));
}

// The run record beside the data files; a record that cannot be written is
// told, and the run goes on.
void SaveRunRecord(const RunRecord &record) {
    if (WriteRunRecord(record)) return;
    ConPrint("\n  Run record %s could not be written\n", RUN_RECORD_NAME);
}

void RunAcquisition(const RunPlan &plan, OsEvent event) {
    ClearScreen();
    ScreenCol = 2;
    ScreenRow = 3;
    GotoXY(2, 2);
    ConPrint("Continuous Data (to Disk) for %ld seconds:", static_cast<long>(plan.seconds));
    GotoXY(ScreenCol, STATUS_ROW);
    ConPrint("%-57s", "Performing AutoCalibration");
    RunAutocal();
    TouchBuffers(plan);

    WriteReg(RATE_A, plan.divisor | RATE_DISABLE);
    Tavo_Clear_Input_Buffer(Board(), &ApiStatus);
    GotoXY(ScreenCol, STATUS_ROW);

    OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);
    double bytesToStore = plan.bytesToStore;
    OsThread writer = nullptr;
    if (plan.save) {
        writer = StartDiskWriter(&bytesToStore);
        if (writer == nullptr) {
            ConPrint("\nThread Aborted - Cannot continue");
            OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
            PressAnyKey();
            OsCloseEvent(event);
            ReleaseBuffers();
            FlushKeys();
            return;
        }
    } else {
        WriterRun.store(0);
    }

    NotifyRecord notify{};
    notify.Event = OsEventToRecord(event);
    if (!ArmBoard(&notify)) {
        ConPrint("Error Opening DMA Channel 0\n");
        StopDiskWriter(writer);
        OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
        PressAnyKey();
        OsCloseEvent(event);
        ReleaseBuffers();
        return;
    }

    bool ok = true;
    bool targetB = false;  // DMA fills InBufA first
    bool backlog = false;  // the board held a block at the last look
    bool transferFailed = false;
    RunEnd ended = RUN_COMPLETE;
    uint32_t blocks = 0;   // in the current buffer
    uint32_t offset = 0;   // words in the current buffer
    uint32_t seconds = 0;  // buffers filled
    uint32_t progress = 0;
    double blocksMoved = 0;
    const auto lastSecond = static_cast<uint32_t>(plan.seconds);
    ScanAccount *account = &Account;
    RunRecord record{};
    record.divisor = plan.divisor;
    record.rateSet = static_cast<double>(TAVO_RATE_CLOCK_HZ) / plan.divisor;
    record.channels = SCAN_WORDS;
    record.secondsAsked = plan.seconds;
    record.fileCount = DataFileCount(bytesToStore);
    record.ended = RUN_IN_PROGRESS;
    GotoXY(ScreenCol, STATUS_ROW);
    ConPrint("%-56s", "Data Collection Started");
    GotoXY(PROGRESS_COL, PROGRESS_ROW);
    const uint32_t rateA = ReadReg(RATE_A) & ~RATE_DISABLE;
    if (plan.save) {
        record.rangeVolts = RANGE_VOLTS[TAVO_FIELD_GET(INPUT_RANGE, ReadReg(BCR))];
        RunRecordNow(record.started);
        SaveRunRecord(record);
        GotoXY(PROGRESS_COL, PROGRESS_ROW);
    }
    const double startEarly = HostSeconds();
    WriteReg(RATE_A, rateA);
    AccountStart(account, record.rateSet, SCAN_WORDS, BLOCK_WORDS, startEarly, HostSeconds());

    while (seconds <= lastSecond && ok) {
        // Each interrupt says a block is waiting. Wake-ups merge while the
        // host holds this thread off, and a board whose interrupt is
        // edge-triggered does not interrupt again for a backlog: so after
        // each block the flag is read, and while it is set another block is
        // moved before waiting again.
        if (!backlog && OsWaitEvent(event, INTERRUPT_TIMEOUT_MS) != OS_WAIT_SIGNALLED) {
            ConPrint("\nError... Interrupt Timeout\n");
            ok = false;
            ended = RUN_INTERRUPT_TIMEOUT;
            break;
        }
        backlog = BlockWaiting(account);
        if (!backlog) continue;
        uint32_t *target = (targetB ? InBufB : InBufA).load(std::memory_order_relaxed) + offset;
        if (Tavo_DMA_FROM_Buffer(Board(), DMA_CHANNEL, BLOCK_WORDS, target, &ApiStatus) != BLOCK_WORDS) {
            // The block's words are not in the buffer: the run ends with the
            // blocks that did arrive, and nothing stale reaches the files. A
            // writer still busy with the other buffer writes both before it
            // stops: nothing is dropped.
            AccountTransferFailed(account);
            transferFailed = true;
            ended = RUN_TRANSFER_FAILED;
            if (plan.save && offset != 0) HandOffBuffer(targetB, offset);
            break;
        }
        blocksMoved += 1;
        AccountReceived(account, BLOCK_WORDS);
        if (progress > PROGRESS_WRAP) {
            progress = 0;
            GotoXY(PROGRESS_COL, PROGRESS_ROW);
            ConPrint("%22s", "");
            GotoXY(PROGRESS_COL, PROGRESS_ROW);
        }
        ++blocks;
        offset += BLOCK_WORDS;
        if (blocks == plan.blocksPerBuffer) {
            if (plan.save) {
                switch (HandOffBuffer(targetB, plan.bufferWords)) {
                case HANDOFF_DONE:
                    break;
                case HANDOFF_TOO_SLOW:
                    // The buffer just filled still reaches the files, after
                    // the one the writer has not yet taken. The last buffer
                    // of the run needs no other: the writer writes both
                    // before it stops. Before it, the run ends here rather
                    // than overwrite the buffer not yet taken.
                    if (seconds < lastSecond) {
                        ConPrint("Not fast enough - exiting");
                        ended = RUN_WRITER_TOO_SLOW;
                        seconds = lastSecond;
                    }
                    break;
                case HANDOFF_WRITER_ENDED:
                    // The writer has reported its failed write.
                    ended = RUN_WRITE_ERROR;
                    seconds = lastSecond;
                    break;
                }
                targetB = !targetB;
            } else {
                ConPrint("*");
            }
            blocks = 0;
            offset = 0;
            ++seconds;
        }
        progress += PROGRESS_STEP;
    }

    // The rate stops the moment the run ends: scans made after it are not
    // the run's, and the writer may take a while yet with what it was given.
    StopScans(plan, account);
    OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
    StopDiskWriter(writer);
    if (ok && !plan.save) {
        ConPrint("\n  %.1lfMSamples Collected\n", blocksMoved * BLOCK_WORDS / WORDS_PER_MSAMPLE);
    }
    if (transferFailed) {
        ConPrint("\n  DMA Transfer Failed - collection stopped after %.0lf samples\n", blocksMoved * BLOCK_WORDS);
    }
    // The threshold is moved to measure what the board still holds: with
    // its interrupt off.
    Tavo_Cancel_Interrupt_Notify(Board(), &notify, &ApiStatus);
    Tavo_DisableInterrupt(Board(), THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &ApiStatus);
    Tavo_Close_DMA_Channel(Board(), DMA_CHANNEL, &ApiStatus);
    MeasureLeft(account);
    const ScanLoss loss = AccountResult(account);
    ReportRate(loss, plan);
    ReportLoss(loss);
    if (plan.save) {
        // A write that failed after the last hand-off still cut the files short.
        if (ended == RUN_COMPLETE && DiskWriterFailed()) ended = RUN_WRITE_ERROR;
        uint64_t bytesWritten = 0;
        uint64_t nanoseconds = 0;
        DiskWriterWriteStats(&bytesWritten, &nanoseconds);
        record.scansSaved = bytesWritten / (SCAN_WORDS * sizeof(uint32_t));
        record.accounted = true;
        record.loss = loss;
        record.ended = ended;
        SaveRunRecord(record);
    }
    GotoXY(ScreenCol, STATUS_ROW);
    ConPrint("%-53s\n", "Data Collection Done");
    Pause(STOP_SETTLE_MS);
    Tavo_Initialize(Board(), &ApiStatus);
    ReleaseBuffers();
    OsCloseEvent(event);
    PressAnyKey();
    FlushKeys();
}

}  // namespace

void TestContinuousInput() {
    ClearScreen();
    ScreenCol = 2;
    ScreenRow = 3;
    GotoXY(2, 2);
    ConPrint("Continuous Data (to Disk):");
    NextLine();
    NextLine();
    FlushKeys();

    RunPlan plan{};
    OsEvent event = nullptr;
    for (;;) {
        if (!ReadEntries(&plan)) continue;
        SetUpBoard(plan);
        if (plan.save) {
            const DiskCheck disk = CheckDiskSpace(plan);
            if (disk == DISK_UNKNOWN) return;
            if (disk == DISK_SHORT) continue;
        }
        event = OsCreateEvent();
        if (event == nullptr) {
            ConPrint("Insufficent Resources    ...");
            PressAnyKey();
            return;
        }
        if (ObtainBuffers(plan.wordsPerSecond)) break;
        ConPrint("\n  Not Enough Memory for %ld Bytes",
                 static_cast<long>(plan.wordsPerSecond * sizeof(uint32_t)));
        GotoXY(ScreenCol, ScreenRow);
        PressAnyKey();
        FlushKeys();
        OsCloseEvent(event);
        ReleaseBuffers();
        ClearScreen();
        GotoXY(ScreenCol, ScreenRow);
    }
    RunAcquisition(plan, event);
}
