// Entry C against data files that misbehave, made from POSIX file-system
// objects: a pipe that nobody reads (a writer that falls behind) and the
// full device (a write that fails).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "acquisition_fixture.h"

namespace {

namespace fs = std::filesystem;

// Reads the pipe until its last writer has closed it; false on time-out.
bool ReadUntilClosed(int fd, std::vector<unsigned char> *bytes) {
    unsigned char chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

TEST_F(ContinuousInputTest, AWriterThatFallsBehindIsReportedAndLosesNothing) {
    KSim_SetCountingSource(0, 1);
    // The data file is a pipe of the smallest size: the writer's first write
    // blocks until the test reads, so it cannot take the next buffer in time.
    ASSERT_EQ(mkfifo(acq::DataFile(0).c_str(), 0600), 0);
    const int fifo = open(acq::DataFile(0).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    fcntl(fifo, F_SETPIPE_SZ, 4096);

    Enter("1024", "10", 'Y');
    EXPECT_TRUE(WaitText("Not fast enough - exiting")) << vcon::Screen();
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(ReadUntilClosed(fifo, &bytes));
    close(fifo);
    Done();

    // Every buffer handed off reached the file, the one the writer was late
    // for and the last one included, in order and counted.
    ASSERT_EQ(bytes.size() % 4, 0u);
    const size_t words = bytes.size() / 4;
    EXPECT_GE(words, 2u * 4096) << "the late buffer and the one after it";
    EXPECT_EQ(words % 4096, 0u);
    acq::CountingCheck check;
    check(reinterpret_cast<const uint32_t *>(bytes.data()), words);
    EXPECT_TRUE(check.Ok());
    EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(words)))) << vcon::DirectText();
    const nlohmann::json record = acq::ReadRunRecord();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["ended"], "writer too slow");
    EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 4, words);
}

// "Not fast enough - exiting" means the run was cut short. A writer still
// busy with one buffer when the run ends anyway (its last buffer, or the
// part of one after a failed transfer) writes every buffer before it stops:
// nothing is dropped and nothing is said. The data file is a pipe that the
// test reads only a little of until the run has ended.
TEST_F(ContinuousInputTest, NotFastEnoughIsShownOnlyWhenTheRunIsCutShort) {
    const struct {
        const char *name;
        const char *rate;
        const char *seconds;
        uint32_t failTransfer;  // 0: none
        size_t blocks;          // blocks that reach the file
        const char *ended;
    } cases[] = {
        // Buffers of one block: the writer is stuck in the first when the
        // third, the last, is handed off.
        {"the last buffer", "1024", "2", 0, 3, "complete"},
        // Buffers of four blocks: the third has two when a transfer fails.
        {"part of a buffer after a failed transfer", "4096", "5", 11, 10, "transfer failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KSim_ClearFailures();
        KSim_SetCountingSource(0, 1);
        std::error_code ignored;
        fs::remove(acq::DataFile(0), ignored);
        ASSERT_EQ(mkfifo(acq::DataFile(0).c_str(), 0600), 0);
        const int fifo = open(acq::DataFile(0).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        fcntl(fifo, F_SETPIPE_SZ, 4096);
        if (c.failTransfer != 0) KSim_FailCall("PlxPci_DmaTransferBlock", ApiFailed, c.failTransfer);
        std::vector<unsigned char> bytes;
        bool closed = false;
        std::thread disk([&] {
            unsigned char chunk[4096];
            pollfd p{fifo, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return;
            const ssize_t got = read(fifo, chunk, sizeof chunk);
            if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
            // The first buffer has begun: the rate runs. Hold the writer
            // until the run has stopped it.
            if (!acq::WaitUntil([] { return (KSim_PeekRegister(0, RATE_A) & RATE_DISABLE) != 0; }, 60000)) return;
            closed = ReadUntilClosed(fifo, &bytes);
        });
        Enter(c.rate, c.seconds, 'Y');
        Done(60000);
        disk.join();
        close(fifo);

        EXPECT_TRUE(closed);
        EXPECT_FALSE(Printed("Not fast enough")) << vcon::DirectText();
        ASSERT_EQ(bytes.size(), c.blocks * 4096 * 4);
        acq::CountingCheck check;
        check(reinterpret_cast<const uint32_t *>(bytes.data()), bytes.size() / 4);
        EXPECT_TRUE(check.Ok());
        EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(bytes.size() / 4)))) << vcon::DirectText();
        const nlohmann::json record = acq::ReadRunRecord();
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["ended"], c.ended);
        EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 16, bytes.size());
        vcon::Reset();
    }
}

// The data file is a pipe that the test drains, but for one long pause once
// the first buffer is through: a disk that stalls on one write. The writer
// gives a buffer back as soon as it has copied it, so a stall of most of a
// second costs nothing; a stall of more than two buffer periods still ends
// the run, and what was handed off still reaches the file.
TEST_F(ContinuousInputTest, AWriterStalledOnOneBufferHasTheFullBufferPeriod) {
    const int rate = acq::kThreadSanitizer ? 100000 : 1000000;
    const uint64_t bufferBytes = static_cast<uint64_t>(rate) * 4 / 4096 * 4096 * 4;
    const struct {
        uint32_t stallMs;
        bool tooSlow;
    } cases[] = {{900, false}, {1200, false}, {3000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stallMs);
        KSim_SetCountingSource(0, 1);
        KSim_SetInputCapacity(0, 4u << 20);
        std::error_code ignored;
        fs::remove(acq::DataFile(0), ignored);
        ASSERT_EQ(mkfifo(acq::DataFile(0).c_str(), 0600), 0);
        const int fifo = open(acq::DataFile(0).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        std::vector<unsigned char> bytes;
        bool closed = false;
        std::thread disk([&] {
            unsigned char chunk[65536];
            bool stalled = false;
            for (;;) {
                pollfd p{fifo, POLLIN, 0};
                if (poll(&p, 1, 60000) <= 0) return;
                const ssize_t got = read(fifo, chunk, sizeof chunk);
                if (got == 0) break;
                if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
                if (!stalled && bytes.size() > bufferBytes) {  // the second buffer has begun
                    stalled = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.stallMs));  // the disk's stall
                }
            }
            closed = true;
        });
        Enter(std::to_string(rate), "5", 'Y');
        Done(120000);
        disk.join();
        close(fifo);

        EXPECT_TRUE(closed);
        EXPECT_EQ(Printed("Not fast enough - exiting"), c.tooSlow) << vcon::DirectText();
        ASSERT_EQ(bytes.size() % (4 * 4096), 0u);
        const size_t words = bytes.size() / 4;
        if (!c.tooSlow) {
            EXPECT_EQ(words, bufferBytes / 4 * 6);
        }
        acq::CountingCheck check;
        check(reinterpret_cast<const uint32_t *>(bytes.data()), words);
        EXPECT_TRUE(check.Ok());
        EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(words)))) << vcon::DirectText();
        const nlohmann::json record = acq::ReadRunRecord();
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["ended"], c.tooSlow ? "writer too slow" : "complete");
        EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 4, words);
        vcon::Reset();
    }
}

TEST_F(ContinuousInputTest, AFailedWriteEndsTheRunAndNamesTheFile) {
    KSim_SetCountingSource(0, 1);
    DiskWriterSetFileLimits(1, 3);  // one buffer a file, three files
    fs::create_symlink("/dev/full", acq::DataFile(1));

    Enter("1024", "30", 'Y');
    EXPECT_TRUE(WaitText("Error writing file TavoData0001.txt.. Cannot continue")) << vcon::Screen();
    Done(20000);  // long before the 31 buffers of the run

    EXPECT_TRUE(Printed(WrittenLine(4096))) << "only the words that reached a file count";
    const std::vector<uint32_t> first = acq::ReadWords(acq::DataFile(0));
    EXPECT_EQ(first.size(), 4096u);
    acq::CountingCheck check;
    check(first.data(), first.size());
    EXPECT_TRUE(check.Ok());
    EXPECT_EQ(acq::FileWords(2), 0u);

    const nlohmann::json record = acq::ReadRunRecord();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["ended"], "write error");
    EXPECT_EQ(record["scans_saved"], 1024);
    EXPECT_EQ(record["files"], nlohmann::json({"TavoData0000.txt", "TavoData0001.txt", "TavoData0002.txt"}));
    acq::ExpectLossAsOnScreen(record);
}

}  // namespace
