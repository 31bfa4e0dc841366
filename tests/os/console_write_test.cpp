// The console's print loop: every byte goes out in pieces the device takes,
// and a device that takes nothing cannot keep the loop going.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_write.h"

namespace {

// Each call returns the next scripted answer, or the whole size once the script runs out; it
// appends no more than it was given, and nothing for zero or a negative answer.
struct Device {
    std::vector<long long> answers;  // what each call reports taken; past the end: all it is given
    std::string received;
    size_t calls = 0;
    size_t largest = 0;

    long long operator()(const char *text, size_t bytes) {
        ++calls;
        largest = bytes > largest ? bytes : largest;
        long long took = calls <= answers.size() ? answers[calls - 1] : static_cast<long long>(bytes);
        if (took > 0) received.append(text, static_cast<size_t>(took) < bytes ? static_cast<size_t>(took) : bytes);
        return took;
    }
};

struct WriteCase {
    const char *name;
    size_t length;
    size_t piece;
    std::vector<long long> answers;
    size_t written;
    size_t calls;
};

class PrintLoop : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PrintLoop, WritesWhatTheDeviceTakesAndStopsWhenItTakesNothing) {
    const WriteCase &c = GetParam();
    std::string text(c.length, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Device device;
    device.answers = c.answers;
    // WriteInPieces offers the writer at most piece bytes per call; largest checks that cap.
    const size_t written = WriteInPieces(text.data(), text.size(), c.piece, [&device](const char *t, size_t n) {
        return device(t, n);
    });
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(device.calls, c.calls);
    EXPECT_LE(device.largest, c.piece);
    EXPECT_EQ(device.received, text.substr(0, c.written)) << "in order, nothing twice";
}

// 70000 bytes in pieces of 0x7FFF (32767) take three calls: 32767, 32767 and 4466. With answers 3,
// 3, 3 a fourth call takes the last byte. When 4 bytes are offered and 9 reported, only 4 count,
// so 10 bytes take three calls: 4, 4 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintLoop,
    ::testing::Values(WriteCase{"all_at_once", 100, 0x7FFF, {}, 100, 1},
                      WriteCase{"in_pieces", 70000, 0x7FFF, {}, 70000, 3},
                      WriteCase{"short_writes_go_on", 10, 0x7FFF, {3, 3, 3}, 10, 4},
                      WriteCase{"nothing_taken_stops", 10, 0x7FFF, {0}, 0, 1},
                      WriteCase{"nothing_taken_after_some", 10, 0x7FFF, {4, 0}, 4, 2},
                      WriteCase{"failure_stops", 10, 0x7FFF, {-1}, 0, 1},
                      WriteCase{"more_reported_than_given", 10, 4, {9}, 10, 3},
                      WriteCase{"nothing_to_write", 0, 0x7FFF, {}, 0, 0}),
    [](const ::testing::TestParamInfo<WriteCase> &p) { return std::string(p.param.name); });

}  // namespace
