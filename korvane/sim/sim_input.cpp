// The inputs of the simulated board: rate generator A, the scan words it
// produces by input mode and source, and the input buffer they go into, held
// as runs of scans whose words are made when they are read (input_runs.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim_board.h"
#include "sim_timing.h"

namespace ksim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kReferenceCode = 0xF95;
constexpr uint32_t kCountBits = 12;
constexpr uint32_t kCountingChannels = 4;

uint32_t ClampCode(double code) {
    if (code <= TAVO_CODE_MIN) return TAVO_CODE_MIN;
    if (code >= TAVO_CODE_MAX) return TAVO_CODE_MAX;
    return static_cast<uint32_t>(std::lround(code));
}

// Noise of one input word, from its number among all words made (splitmix64):
// the same word reads the same however late it is read.
uint32_t NoiseAt(uint64_t serial, double level, double amplitude) {
    uint64_t z = serial + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    const double unit = static_cast<double>(z >> 32) / 4294967296.0 * 2.0 - 1.0;
    return ClampCode(level + unit * amplitude);
}

// The code of `channel` at `scan`, as `s` says the board samples it.
uint32_t SampleCode(const Sampling &s, uint32_t channel, uint64_t scan, uint64_t serial) {
    switch (s.mode) {
    case INPUT_MODE_SELFTEST_ZERO: return NoiseAt(serial, TAVO_CODE_ZERO, 1);
    case INPUT_MODE_SELFTEST_REF: return NoiseAt(serial, kReferenceCode, 1);
    case INPUT_MODE_DIFFERENTIAL:
    case INPUT_MODE_SINGLE_ENDED: break;
    default:  // loop-back of output channel mode - 4 onto input channel 0
        if (channel == 0) return NoiseAt(serial, s.loopCode, 1);
        return NoiseAt(serial, TAVO_CODE_ZERO, 2);
    }
    if (s.counting) {
        if (channel >= kCountingChannels) return 0;
        return static_cast<uint32_t>(scan >> (kCountBits * channel)) & IN_SAMPLE_MASK;
    }
    const Source &src = s.sources[channel % kChannels];
    const double t = static_cast<double>(scan) * static_cast<double>(s.divisor) / s.clockHz;
    switch (src.kind) {
    case KSIM_SOURCE_DC: return ClampCode(src.level);
    case KSIM_SOURCE_SINE: return ClampCode(src.level + src.amplitude * std::sin(kTwoPi * src.frequency * t));
    case KSIM_SOURCE_SQUARE: {
        const double phase = src.frequency * t - std::floor(src.frequency * t);
        return ClampCode(src.level + (phase < 0.5 ? src.amplitude : -src.amplitude));
    }
    default: return NoiseAt(serial, src.level, src.amplitude);
    }
}

uint32_t GeneratedWord(const Sampling &s, uint32_t channel, uint64_t scan, uint64_t serial) {
    if (s.single) return SampleCode(s, s.selected, scan, serial);
    return SampleCode(s, channel, scan, serial) | (channel == 0 ? static_cast<uint32_t>(FIRST_CHAN) : 0u);
}

// Four-channel counting scans, the acquisition's own: whole scans at a time.
bool CountingScans(const Sampling &s) {
    return s.counting && !s.single && s.perScan == kCountingChannels && s.mode <= INPUT_MODE_SINGLE_ENDED;
}

}  // namespace

uint32_t FrontWord(const InputRun &run) {
    if (!run.sampling) return run.loaded[run.taken];
    return GeneratedWord(*run.sampling, run.channel, run.scan, run.serial);
}

void TakeFromRun(InputRun &run, uint32_t *out, uint32_t count) {
    run.words -= count;
    if (!run.sampling) {
        std::memcpy(out, run.loaded.data() + run.taken, count * sizeof(uint32_t));
        run.taken += count;
        // Words loaded while older ones are read: keep only what is left.
        if (run.taken >= 4096 && run.taken * 2 >= run.loaded.size()) {
            run.loaded.erase(run.loaded.begin(), run.loaded.begin() + static_cast<std::ptrdiff_t>(run.taken));
            run.taken = 0;
        }
        return;
    }
    const Sampling &s = *run.sampling;
    uint64_t scan = run.scan;
    uint32_t channel = run.channel;
    uint32_t i = 0;
    if (CountingScans(s)) {
        for (; i < count && channel != 0; ++i) {  // the rest of a scan begun
            out[i] = GeneratedWord(s, channel, scan, 0);
            if (++channel == kCountingChannels) {
                channel = 0;
                ++scan;
            }
        }
        for (; count - i >= kCountingChannels; i += kCountingChannels, ++scan) {
            out[i] = (static_cast<uint32_t>(scan) & IN_SAMPLE_MASK) | FIRST_CHAN;
            out[i + 1] = static_cast<uint32_t>(scan >> kCountBits) & IN_SAMPLE_MASK;
            out[i + 2] = static_cast<uint32_t>(scan >> (2 * kCountBits)) & IN_SAMPLE_MASK;
            out[i + 3] = static_cast<uint32_t>(scan >> (3 * kCountBits)) & IN_SAMPLE_MASK;
        }
    }
    for (; i < count; ++i) {
        out[i] = GeneratedWord(s, channel, scan, run.serial + i);
        if (++channel == s.perScan) {
            channel = 0;
            ++scan;
        }
    }
    run.scan = scan;
    run.channel = channel;
    run.serial += count;
}

uint32_t Board::WordsPerScan() const {
    if (scanCntrl_ & SINGLE_CHAN) return 1;
    return 4u << TAVO_FIELD_GET(SCAN_SIZE, scanCntrl_);
}

uint32_t Board::Threshold() const { return TAVO_FIELD_GET(IN_THRESHOLD, inCntrl_); }

bool Board::ThresholdInterruptOn() const {
    return TAVO_FIELD_GET(INT_B, intCntrl_) == INT_SOURCE_THRESHOLD && Threshold() > 0;
}

// Level-sensitive: a read or transfer that leaves the buffer at or above the
// threshold asserts the interrupt again, so a reader whose auto-reset event
// merged two interrupts still catches up. An edge-triggered board interrupts
// only when the level rises through the threshold (ProduceScans, LoadInput):
// a backlog left above it never interrupts again.
void Board::CheckThresholdAfterRead() {
    if (!settings_.edgeInterrupt && ThresholdInterruptOn() && level_ >= Threshold()) Raise(KV_INT_LOCAL);
}

Clock::time_point Board::TimeOfInputLevel(uint32_t target) const {
    if (!rateARunning_) return Clock::time_point::max();
    if (level_ >= target) return Clock::time_point::min();
    const uint32_t perScan = WordsPerScan();
    const uint64_t ticks = (target - level_ + perScan - 1) / perScan;
    return baseA_ + std::chrono::duration_cast<Clock::duration>(
                        TimeOfTicks(scans_ + ticks - baseTicksA_, RateDivisor(rateA_), settings_.rateClockHz));
}

void Board::GenerateInputs(Clock::time_point now) {
    if (!rateARunning_) return;
    const uint64_t due = baseTicksA_ + TicksIn(now - baseA_, RateDivisor(rateA_), settings_.rateClockHz);
    if (due > scans_) ProduceScans(due - scans_);
}

uint32_t Board::NoiseCode(double level, double amplitude) {
    // xorshift32: cheap enough for millions of words a second.
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    const double unit = static_cast<double>(noise_) / 4294967296.0 * 2.0 - 1.0;
    return ClampCode(level + unit * amplitude);
}

// What the scans made from now on depend on. A new one only when something
// in it changed, so that scans made at the same settings stay one run.
std::shared_ptr<const Sampling> Board::CurrentSampling() {
    if (!samplingStale_ && sampling_) return sampling_;
    samplingStale_ = false;
    Sampling s;
    s.mode = TAVO_FIELD_GET(INPUT_MODE, bcr_);
    s.perScan = WordsPerScan();
    s.single = (scanCntrl_ & SINGLE_CHAN) != 0;
    s.selected = TAVO_FIELD_GET(CHAN_SEL, scanCntrl_);
    s.counting = settings_.counting;
    s.divisor = RateDivisor(rateA_);
    s.clockHz = settings_.rateClockHz;
    if (s.mode >= INPUT_MODE_LOOPBACK_CH0) s.loopCode = outputs_[(s.mode - INPUT_MODE_LOOPBACK_CH0) % kOutputs];
    std::copy(settings_.sources, settings_.sources + kChannels, s.sources);
    if (!sampling_ || !(*sampling_ == s)) sampling_ = std::make_shared<const Sampling>(s);
    return sampling_;
}

// Adds `ticks` scans to the input buffer; what does not fit is lost and
// counted. The scan count advances either way, so the counting source shows
// every lost scan as a gap. Only the run is recorded: its words are made
// when they are read, as they would have been sampled now.
void Board::ProduceScans(uint64_t ticks) {
    const uint32_t capacity = settings_.inputCapacity;
    const uint32_t perScan = WordsPerScan();
    const uint32_t before = level_;
    const uint64_t wordsWanted = ticks * perScan;
    const uint32_t fitting = static_cast<uint32_t>(std::min<uint64_t>(wordsWanted, capacity - level_));
    overflow_ += wordsWanted - fitting;
    if (fitting != 0) {
        std::shared_ptr<const Sampling> sampling = CurrentSampling();
        InputRun *last = input_.empty() ? nullptr : &input_.back();
        bool extends = false;
        if (last != nullptr && last->sampling == sampling) {
            // Where the last run ends: this run's first word, if it goes on from there.
            const uint64_t end = last->channel + static_cast<uint64_t>(last->words);
            extends = last->scan + end / perScan == scans_ && end % perScan == 0 && last->serial + last->words == serial_;
        }
        if (extends) {
            last->words += fitting;
        } else {
            InputRun run;
            run.sampling = std::move(sampling);
            run.scan = scans_;
            run.serial = serial_;
            run.words = fitting;
            input_.push_back(std::move(run));
        }
    }
    level_ += fitting;
    scans_ += ticks;
    serial_ += wordsWanted;
    if (ThresholdInterruptOn() && before < Threshold() && level_ >= Threshold()) Raise(KV_INT_LOCAL);
}

void Board::PushInput(uint32_t word) {
    if (level_ == settings_.inputCapacity) {
        ++overflow_;
        return;
    }
    if (input_.empty() || input_.back().sampling) input_.emplace_back();
    InputRun &run = input_.back();
    run.loaded.push_back(word);
    ++run.words;
    ++level_;
}

// Takes `words` (at most the level) from the front of the buffer into `out`.
void Board::TakeInput(uint32_t *out, uint32_t words) {
    level_ -= words;
    while (words != 0) {
        InputRun &run = input_.front();
        const uint32_t count = std::min(words, run.words);
        TakeFromRun(run, out, count);
        out += count;
        words -= count;
        if (run.words == 0) input_.pop_front();
    }
}

uint32_t Board::PopInput() {
    // An empty buffer reads 0.
    if (level_ == 0) return 0;
    uint32_t word = 0;
    TakeInput(&word, 1);
    return word;
}

uint32_t Board::PeekInput() const { return level_ != 0 ? FrontWord(input_.front()) : 0; }

void Board::ClearInput() {
    input_.clear();
    level_ = 0;
}

}  // namespace ksim
