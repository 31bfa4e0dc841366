// tavodata against `cat FILES > /dev/null` on the same page-cached files in
// the same run:
//   - check --counting, info, export --npy, export --csv and plot: input
//     throughput and its ratio to cat's (best of several runs each);
//   - the largest resident set of each command on a run of one 3 GB file,
//     which stays that of a program with one fixed buffer when the reading
//     streams.
// The runs are the counting source's words, made here.
//
// The machine may be shared: each command is timed beside cat, alternating,
// and the best of each is taken.
//
// Usage: tavodata_bench TAVODATA [--mb MB] [--big-gb GB] [--dir DIRECTORY]
//   MB: size of the run timed (default 1024, in two files);
//   GB: size of the one file for the memory figures (default 3; 0 skips);
//   DIRECTORY: where the runs go (default a fresh directory under the
//   system's temporary directory), removed afterwards. The exports and
//   plots go to /dev/shm where it exists, so that a slow disk does not
//   stand in for the program's own speed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tavocore_regs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRepeats = 3;
constexpr uint64_t kMiB = 1u << 20;

struct Child {
    double seconds = 0;
    double cpu = 0;  // user + system
    long maxRssKiB = 0;
    int status = -1;
};

// Runs `argv` with its output to /dev/null; wall time, peak memory, status.
Child Run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Child child;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    child.maxRssKiB = usage.ru_maxrss;
    child.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

// The best of several runs of `args` and of `cat`, taken in turns.
std::pair<Child, Child> Best(const std::vector<std::string> &args, const std::vector<std::string> &cat) {
    Child best, bestCat;
    best.seconds = bestCat.seconds = 1e300;
    for (int i = 0; i < kRepeats; ++i) {
        const Child c = Run(args);
        if (c.status != 0) {
            std::fprintf(stderr, "%s exited with %d\n", args[1].c_str(), c.status);
            std::exit(1);
        }
        if (c.seconds < best.seconds) best = c;
        const Child k = Run(cat);
        if (k.seconds < bestCat.seconds) bestCat = k;
    }
    return {best, bestCat};
}

// Writes `bytes` of the counting source as data files of at most
// `fileBytes` each.
std::vector<std::string> MakeRun(const fs::path &dir, uint64_t bytes, uint64_t fileBytes) {
    fs::create_directories(dir);
    std::vector<uint32_t> block(kMiB / 4);
    std::vector<std::string> files;
    uint64_t scan = 0, written = 0;
    for (int n = 0; written < bytes; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "TavoData%04d.txt", n);
        files.push_back((dir / name).string());
        std::FILE *f = std::fopen(files.back().c_str(), "wb");
        for (uint64_t inFile = 0; inFile < fileBytes && written < bytes; inFile += kMiB, written += kMiB) {
            for (size_t i = 0; i < block.size(); i += 4, ++scan) {
                for (size_t c = 0; c < 4; ++c) block[i + c] = static_cast<uint32_t>((scan >> (12 * c)) & IN_SAMPLE_MASK);
                block[i] |= FIRST_CHAN;
            }
            std::fwrite(block.data(), 4, block.size(), f);
        }
        std::fclose(f);
    }
    return files;
}

std::vector<std::string> Cat(const std::vector<std::string> &files) {
    std::vector<std::string> args = {"cat"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

void Report(const char *what, double bytes, const Child &tool, const Child &cat) {
    std::printf("  %-34s %8.0f MB/s  %5.2f x cat   (%.3f s, CPU %.3f s; cat %.3f s, %.0f MB/s)\n", what,
                bytes / tool.seconds / 1e6, cat.seconds / tool.seconds, tool.seconds, tool.cpu, cat.seconds,
                bytes / cat.seconds / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavodata_bench TAVODATA [--mb MB] [--big-gb GB] [--dir DIRECTORY]\n");
        return 2;
    }
    const std::string tavodata = argv[1];
    uint64_t mb = 1024, bigGb = 3;
    fs::path dir = fs::temp_directory_path() / ("tavodata-bench-" + std::to_string(getpid()));
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--big-gb") bigGb = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--dir") dir = fs::path(argv[i + 1]) / ("tavodata-bench-" + std::to_string(getpid()));
    }

    const fs::path run = dir / "run";
    const auto files = MakeRun(run, mb * kMiB, mb * kMiB / 2);
    const double bytes = static_cast<double>(mb * kMiB);
    Run(Cat(files));  // into the page cache
    std::printf("tavodata_bench: %llu MiB in %zu files, page-cached; best of %d runs each\n",
                static_cast<unsigned long long>(mb), files.size(), kRepeats);

    const fs::path outDir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir;
    const std::string out = (outDir / ("tavodata-bench-out-" + std::to_string(getpid()))).string();
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *target;
    } commands[] = {
        {"check --counting", {tavodata, "check", "--counting", run.string()}, "0.8 x cat"},
        {"info", {tavodata, "info", run.string()}, "0.8 x cat"},
        {"export --npy", {tavodata, "export", run.string(), "--npy", out + ".npy"}, "0.5 x cat"},
        {"export --csv (codes, with time)", {tavodata, "export", run.string(), "--rate", "1000000", "--csv", out + ".csv"}, "100 MB/s"},
        {"plot --out run.png", {tavodata, "plot", run.string(), "--rate", "1000000", "--out", out + ".png"}, "-"},
    };
    for (const auto &c : commands) {
        const auto [tool, cat] = Best(c.args, Cat(files));
        Report(c.name, bytes, tool, cat);
        std::printf("  %-34s target %s, peak memory %ld KiB\n", "", c.target, tool.maxRssKiB);
        fs::remove(out + ".npy");
        fs::remove(out + ".csv");
    }
    fs::remove_all(run);

    if (bigGb > 0) {
        const fs::path big = dir / "big";
        const auto bigFiles = MakeRun(big, bigGb * 1024 * kMiB, bigGb * 1024 * kMiB);
        std::printf("peak resident memory on one file of %llu GiB:\n", static_cast<unsigned long long>(bigGb));
        const Child bigCat = Run(Cat(bigFiles));
        std::printf("  %-34s %8ld KiB  (%.2f s)\n", "cat", bigCat.maxRssKiB, bigCat.seconds);
        const std::vector<std::string> bigCommands[] = {
            {tavodata, "check", "--counting", big.string()},
            {tavodata, "info", big.string()},
            {tavodata, "export", big.string(), "--npy", out + ".npy"},
            {tavodata, "plot", big.string(), "--out", out + ".png"},
        };
        for (const auto &args : bigCommands) {
            const Child c = Run(args);
            std::printf("  %-34s %8ld KiB  (%.2f s, exit %d)\n", (args[1] + (args[1] == "export" ? " --npy" : "")).c_str(),
                        c.maxRssKiB, c.seconds, c.status);
            fs::remove(out + ".npy");
        }
    }
    fs::remove(out + ".png");
    fs::remove_all(dir);
    return 0;
}
