// The disk writer's sustained throughput against dd, in the same run and the
// same directory: the writer of continuous acquisition is handed one-second
// buffers of the top rate (3,997,696 words, as entry C hands them) as fast as
// it takes them, until at least 2 GiB are in its data files; its clock stops
// once the files are flushed with fdatasync. dd writes the same bytes in
// blocks of the writer's write size with conv=fdatasync, once before the
// writer and once after, so that neither gets the fresher disk. Prints
// writer / dd and the headroom: the writer's throughput over the 16 MB/s that
// acquisition at the top rate needs.
//
// Usage: writer_bench [--dir DIRECTORY] [--mib M]
//   DIRECTORY: where the files go (default the system's temporary directory);
//   M: MiB to write (default 2048). Skips, saying so, when the file system
//   lacks the room.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console_virtual.h"
#include "disk_writer.h"
#include "os_disk.h"
#include "os_sync.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWordsPerSecond = 4000000;                   // 1,000,000 scans of four words
constexpr uint32_t kBufferWords = kWordsPerSecond / 4096 * 4096;  // a filled buffer, H
constexpr double kNeededBytesPerSecond = kWordsPerSecond * 4.0;   // 16 MB/s
constexpr uint64_t kRoomMargin = 256ull << 20;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds dd took, by its own report (which includes its fdatasync);
// negative when it failed.
double RunDd(const fs::path &file, uint64_t bytes) {
    const std::string command = "LC_ALL=C dd if=/dev/zero of='" + file.string() +
                                "' bs=" + std::to_string(DATA_FILE_WRITE_WORDS * 4) + " count=" +
                                std::to_string(bytes) + " iflag=count_bytes conv=fdatasync 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[256];
    double seconds = -1;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char *copied = std::strstr(line, "copied, ");
        if (copied != nullptr) seconds = std::atof(copied + std::strlen("copied, "));
    }
    if (pclose(pipe) != 0) seconds = -1;
    std::error_code ignored;
    fs::remove(file, ignored);
    return seconds;
}

void WaitCopied(const std::atomic<int32_t> &copyDone) {
    while (copyDone.load(std::memory_order_acquire) == 0) OsSleep(1);
}

// The writer's seconds for `buffers` buffers, from the first hand-off until
// its files are closed and flushed; negative when it could not run.
double RunWriter(const fs::path &dir, uint64_t buffers) {
    std::vector<uint32_t> a(kWordsPerSecond), b(kWordsPerSecond), save(kWordsPerSecond);
    for (uint32_t i = 0; i < kWordsPerSecond; ++i) a[i] = b[i] = i & 0xFFF;
    InBufA.store(a.data());
    InBufB.store(b.data());
    SaveBuf.store(save.data());
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    double bytesToStore = static_cast<double>(buffers) * kBufferWords * 4;
    double seconds = -1;
    OsThread writer = StartDiskWriter(&bytesToStore);
    if (writer != nullptr) {
        const double start = Now();
        // Two buffers in flight, as when the acquisition hands one off while
        // the writer still writes the other: the writer never waits for work.
        for (uint64_t n = 0; n < buffers; ++n) {
            const bool bufferB = n % 2 == 1;
            WaitCopied(bufferB ? CopyDoneB : CopyDoneA);
            if (HandOffBuffer(bufferB, kBufferWords) == HANDOFF_WRITER_ENDED) break;
        }
        StopDiskWriter(writer);
        bool flushed = true;
        char name[32];
        for (uint32_t i = 0; i < DataFileCount(bytesToStore); ++i) {
            std::snprintf(name, sizeof name, DATA_FILE_NAME, static_cast<int>(i));
            const int fd = open(name, O_RDONLY);
            flushed = flushed && fd >= 0 && fdatasync(fd) == 0;
            if (fd >= 0) close(fd);
        }
        if (flushed) seconds = Now() - start;
        for (uint32_t i = 0; i < DataFileCount(bytesToStore); ++i) {
            std::snprintf(name, sizeof name, DATA_FILE_NAME, static_cast<int>(i));
            std::remove(name);
        }
    }
    fs::current_path(previous);
    InBufA.store(nullptr);
    InBufB.store(nullptr);
    SaveBuf.store(nullptr);
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    fs::path dir;
    uint64_t mib = 2048;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("ovrin-writer-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    const uint64_t bufferBytes = uint64_t{kBufferWords} * 4;
    const uint64_t buffers = ((mib << 20) + bufferBytes - 1) / bufferBytes;
    const uint64_t bytes = buffers * bufferBytes;
    uint64_t freeBytes = 0;
    if (!OsDiskFreeBytes(dir.string().c_str(), &freeBytes) || freeBytes < bytes + kRoomMargin) {
        std::printf("writer vs dd: SKIPPED: %.2f GiB free in %s, %.2f GiB needed\n", freeBytes / 1073741824.0,
                    dir.string().c_str(), (bytes + kRoomMargin) / 1073741824.0);
        if (ownDir) fs::remove_all(dir);
        return 0;
    }
    vcon::Reset();

    const double dd1 = RunDd(dir / "dd.bin", bytes);
    const double writer = RunWriter(dir, buffers);
    const double dd2 = RunDd(dir / "dd.bin", bytes);
    if (ownDir) fs::remove_all(dir);

    std::printf("writer vs dd: %llu buffers of %u words = %.2f GiB each, fdatasync included, in %s\n",
                static_cast<unsigned long long>(buffers), kBufferWords, bytes / 1073741824.0, dir.string().c_str());
    if (writer <= 0 || dd1 <= 0 || dd2 <= 0) {
        std::printf("  FAILED: writer %.3f s, dd %.3f s and %.3f s\n", writer, dd1, dd2);
        return 1;
    }
    const double writerMBps = bytes / 1e6 / writer;
    const double ddMBps = bytes / 1e6 / ((dd1 + dd2) / 2);
    std::printf("  dd (bs=%u, conv=fdatasync): %.2f s before the writer, %.2f s after = %.0f MB/s\n",
                DATA_FILE_WRITE_WORDS * 4, dd1, dd2, ddMBps);
    std::printf("  writer: %.2f s = %.0f MB/s; writer / dd = %.2f (target >= 0.9)\n", writer, writerMBps,
                writerMBps / ddMBps);
    std::printf("  headroom: writer / 16 MB/s (entry C at 1,000,000 scans/s) = %.1fx\n",
                writerMBps * 1e6 / kNeededBytesPerSecond);
    return 0;
}
