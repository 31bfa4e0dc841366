// The board at its top rate: 1,000,000 scans a second drained by a reader
// woken by the threshold interrupt, as the continuous acquisition reads it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kScansPerSecond = 1000000;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kBlockWords = 4096;
constexpr uint32_t kWordsPerScan = 4;
constexpr uint32_t kCountBits = 12;

uint32_t CountingWord(uint64_t scan, uint32_t channel) {
    const auto code = static_cast<uint32_t>(scan >> (kCountBits * channel)) & IN_SAMPLE_MASK;
    return channel == 0 ? (code | FIRST_CHAN) : code;
}

// Follows the counting source word by word. A word out of sequence must
// start a later scan (the board resumes on a whole scan after an overflow,
// having dropped the rest of the scan it was in); the scan is read whole and
// the words skipped are added up. Anything else is a fault: a repeat, a word
// out of order, a broken scan.
class CountingStream {
public:
    void Feed(const uint32_t *words, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Feed(words[i]);
    }
    // The stream has ended; a scan half read at a resumption is a fault.
    void Finish() {
        if (pending_ != 0) Fault();
        pending_ = 0;
    }
    uint64_t Faults() const { return faults_; }
    uint64_t FirstFault() const { return firstFault_; }
    uint64_t SkippedWords() const { return skipped_; }
    uint64_t Received() const { return received_; }

private:
    void Feed(uint32_t word) {
        ++received_;
        if (pending_ != 0) {
            resume_[pending_++] = word;
            if (pending_ == kWordsPerScan) Resume();
            return;
        }
        if (!resyncing_ && word == CountingWord(scan_, channel_)) {
            if (++channel_ == kWordsPerScan) {
                channel_ = 0;
                ++scan_;
            }
            return;
        }
        if (word & FIRST_CHAN) {
            resume_[pending_++] = word;
        } else if (!resyncing_) {
            Fault();
        }
    }
    void Resume() {
        pending_ = 0;
        uint64_t scan = 0;
        for (uint32_t c = 0; c < kWordsPerScan; ++c) {
            const uint32_t flag = c == 0 ? static_cast<uint32_t>(FIRST_CHAN) : 0u;
            if ((resume_[c] & ~IN_SAMPLE_MASK) != flag) return Fault();
            scan |= uint64_t{resume_[c] & IN_SAMPLE_MASK} << (kCountBits * c);
        }
        // A scan already (partly) received again is a repeat.
        if (scan < scan_ || (scan == scan_ && channel_ != 0)) return Fault();
        // After a fault the words in between are not counted as skipped.
        if (!resyncing_) skipped_ += (scan - scan_) * kWordsPerScan - channel_;
        resyncing_ = false;
        scan_ = scan + 1;
        channel_ = 0;
    }
    // Counts the fault and takes the sequence up again at the next whole scan.
    void Fault() {
        if (faults_++ == 0) firstFault_ = received_ - 1;
        resyncing_ = true;
        pending_ = 0;
    }

    uint64_t scan_ = 0;
    uint32_t channel_ = 0;
    uint32_t resume_[kWordsPerScan] = {};
    uint32_t pending_ = 0;
    bool resyncing_ = false;
    uint64_t faults_ = 0;
    uint64_t firstFault_ = 0;
    uint64_t skipped_ = 0;
    uint64_t received_ = 0;
};

using Stream = BoardTest;

TEST(CountingStreamCheck, TellsOverflowGapsFromFaults) {
    auto words = [](uint64_t from, uint64_t to) {
        std::vector<uint32_t> w;
        for (uint64_t s = from; s < to; ++s)
            for (uint32_t c = 0; c < kWordsPerScan; ++c) w.push_back(CountingWord(s, c));
        return w;
    };
    auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint32_t> whole = words(0, 5000);
    std::vector<uint32_t> partial = words(0, 10);
    partial.resize(partial.size() - 1);  // scan 9 loses its last word
    std::vector<uint32_t> corrupt = whole;
    corrupt[4001] ^= 1;
    const struct {
        const char *name;
        std::vector<uint32_t> stream;
        uint64_t faults;
        uint64_t skipped;
    } cases[] = {
        {"whole", whole, 0, 0},
        {"whole scans skipped", join(words(0, 10), words(4096, 5000)), 0, (4096 - 10) * 4},
        {"a scan cut short", join(partial, words(20, 30)), 0, 1 + 10 * 4},
        {"a scan repeated", join(words(0, 10), words(9, 12)), 1, 0},
        {"a word changed", corrupt, 1, 0},
        {"ends inside a resumed scan", join(words(0, 10), {CountingWord(20, 0), CountingWord(20, 1)}), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CountingStream check;
        check.Feed(c.stream.data(), static_cast<uint32_t>(c.stream.size()));
        check.Finish();
        EXPECT_EQ(check.Faults() != 0, c.faults != 0);
        EXPECT_EQ(check.SkippedWords(), c.skipped);
    }
}

// Every word the board made reaches the reader once and in order, or is
// counted as lost by the board: a machine that takes the reader's CPU for
// longer than a second's buffer makes the board overflow, which is no fault
// of the board or the reader, but it must cost exactly the words counted.
// Whether the top rate is held on this machine is measured by sim_bench.
TEST_F(Stream, TopRateReaderGetsEveryScanOnceAndInOrderOrCountedLost) {
    KSim_SetCountingSource(0, 1);
    const uint32_t capacity = 4u << 20;
    KSim_SetInputCapacity(0, capacity);
    Initialize();
    OpenDma();
    HostBlock &mem = Memory();
    OsEvent event = Notify(KV_INT_LOCAL);
    OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);

    Write(SCAN_CNTRL, Read(SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
    const uint32_t divisor = TAVO_RATE_CLOCK_HZ / kScansPerSecond;
    Write(RATE_A, divisor | RATE_DISABLE);
    Write(IN_CNTRL, kBlockWords);
    Write(IN_CNTRL, Read(IN_CNTRL) | IN_CLEAR);
    Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));
    Write(RATE_A, Read(RATE_A) & ~static_cast<uint32_t>(RATE_DISABLE));

    const uint64_t blocks = uint64_t{kScansPerSecond} * kWordsPerScan * kSeconds / kBlockWords;
    CountingStream check;
    for (uint64_t b = 0; b < blocks; ++b) {
        ASSERT_EQ(OsWaitEvent(event, 2000), OS_WAIT_SIGNALLED) << "block " << b;
        ASSERT_EQ(Transfer(mem, IN_DATA, kBlockWords), KvSuccess) << "block " << b;
        check.Feed(mem.Words(), kBlockWords);
    }
    Write(RATE_A, Read(RATE_A) | RATE_DISABLE);
    OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);

    // What the board still holds ends the stream, so that a loss after the
    // last block is seen as a gap too. Only a buffer full at the stop can
    // have lost words that no later word shows.
    const uint32_t left = KSim_InputLevel(0);
    for (uint32_t done = 0; done < left;) {
        const uint32_t n = std::min(left - done, kBlockWords);
        ASSERT_EQ(Transfer(mem, IN_DATA, n), KvSuccess);
        check.Feed(mem.Words(), n);
        done += n;
    }
    check.Finish();

    EXPECT_EQ(check.Faults(), 0u) << "first wrong word " << check.FirstFault();
    EXPECT_GE(check.Received(), blocks * kBlockWords);
    const uint64_t lost = KSim_OverflowCount(0);
    if (left < capacity) {
        EXPECT_EQ(check.SkippedWords(), lost);
    } else {
        EXPECT_LE(check.SkippedWords(), lost);
    }
    if (lost != 0) std::printf("note: the machine held the reader off; the board lost %llu words\n",
                               static_cast<unsigned long long>(lost));
}

}  // namespace
}  // namespace simtest
