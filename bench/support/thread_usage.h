// The kernel's own accounting, read from inside the process: CPU time and
// wake-ups of each thread by name, and the cross-CPU interrupts of the whole
// machine. Threads that the simulated board or the program start are named
// from outside (their comm in /proc), so that neither has to name them.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline pid_t ThisTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The threads of this process now.
inline std::vector<pid_t> Tasks() {
    std::vector<pid_t> tids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        closedir(dir);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

inline std::string TaskPath(pid_t tid, const char *file) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

// At most 15 characters, as the kernel keeps them.
inline void NameThread(pid_t tid, const char *name) {
    std::ofstream comm(TaskPath(tid, "comm"));
    comm << name;
}

// Names every thread that was not there in `before`: the ones started since.
inline void NameNewThreads(const std::vector<pid_t> &before, const char *name) {
    for (pid_t tid : Tasks())
        if (!std::binary_search(before.begin(), before.end(), tid)) NameThread(tid, name);
}

inline std::string ThreadName(pid_t tid) {
    std::ifstream comm(TaskPath(tid, "comm"));
    std::string name;
    std::getline(comm, name);
    return name;
}

// A thread's CPU clock, as the kernel keeps it for any thread of the
// process (the clock id glibc's pthread_getcpuclockid builds from a tid).
inline double ThreadCpuSeconds(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Voluntary context switches of a thread: the waits that blocked.
inline uint64_t ThreadWakes(pid_t tid) {
    std::ifstream status(TaskPath(tid, "status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtoull(line.c_str() + 24, nullptr, 10);
    return 0;
}

struct ThreadSample {
    pid_t tid = 0;
    std::string name;
    double cpu = 0;
    uint64_t wakes = 0;
};

struct Usage {
    double process = 0;         // CPU of the whole process, ended threads included
    uint64_t processWakes = 0;  // voluntary context switches, likewise
    std::vector<ThreadSample> threads;
};

inline Usage TakeUsage() {
    Usage u;
    for (pid_t tid : Tasks()) {
        const double cpu = ThreadCpuSeconds(tid);
        if (cpu < 0) continue;  // ended meanwhile
        u.threads.push_back({tid, ThreadName(tid), cpu, ThreadWakes(tid)});
    }
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    u.process = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    u.processWakes = static_cast<uint64_t>(usage.ru_nvcsw);
    return u;
}

struct RoleUsage {
    double cpu = 0;
    uint64_t wakes = 0;
};
// By thread name; the names the caller gave, or the process's own name for
// threads it did not name.
using Roles = std::map<std::string, RoleUsage>;

// What each named thread used between two snapshots, summed by name. A
// thread's clock ends with it: what the process used beyond the threads
// still there is credited to `ended`, the one thread the caller knows to have
// ended in between (the floor's timer, entry C's writer).
inline Roles Between(const Usage &a, const Usage &b, const char *ended) {
    Roles roles;
    double known = 0;
    uint64_t knownWakes = 0;
    for (const ThreadSample &t : b.threads) {
        double cpu = t.cpu;
        uint64_t wakes = t.wakes;
        for (const ThreadSample &s : a.threads) {
            if (s.tid != t.tid) continue;
            cpu -= s.cpu;
            wakes -= s.wakes;
        }
        roles[t.name].cpu += cpu;
        roles[t.name].wakes += wakes;
        known += cpu;
        knownWakes += wakes;
    }
    RoleUsage &gone = roles[ended];
    gone.cpu += std::max(0.0, b.process - a.process - known);
    const uint64_t all = b.processWakes - a.processWakes;
    gone.wakes += all > knownWakes ? all - knownWakes : 0;
    return roles;
}

inline void Add(Roles *sum, const Roles &more) {
    for (const auto &[name, u] : more) {
        (*sum)[name].cpu += u.cpu;
        (*sum)[name].wakes += u.wakes;
    }
}

// The machine's cross-CPU interrupts so far, all CPUs: function calls (CAL,
// the IPI that wakes a thread on another CPU's queue) and rescheduling (RES).
struct CrossCpu {
    uint64_t calls = 0;
    uint64_t resched = 0;
    CrossCpu operator-(const CrossCpu &o) const { return {calls - o.calls, resched - o.resched}; }
    CrossCpu &operator+=(const CrossCpu &o) {
        calls += o.calls;
        resched += o.resched;
        return *this;
    }
};

inline CrossCpu ReadCrossCpu() {
    CrossCpu c;
    std::ifstream in("/proc/interrupts");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        uint64_t *count = nullptr;
        if (line.compare(first, 4, "CAL:") == 0) count = &c.calls;
        if (line.compare(first, 4, "RES:") == 0) count = &c.resched;
        if (count == nullptr) continue;
        const char *p = line.c_str() + first + 4;
        for (;;) {
            char *end = nullptr;
            const unsigned long long n = std::strtoull(p, &end, 10);
            if (end == p) break;
            *count += n;
            p = end;
        }
    }
    return c;
}

// "board 3.1%, reader 4.0% (1.00 wake-ups/block)" for each name, in the
// order given, then any other thread that used time.
inline void PrintRoles(const char *label, const Roles &roles, double dataSeconds, double blocks,
                       const std::vector<std::string> &order) {
    std::printf("  %s, %% of one core per second of data (wake-ups per block):", label);
    std::vector<std::string> names = order;
    for (const auto &[name, u] : roles)
        // Others only where they used a noticeable share: the clocks of the
        // threads and of the process differ by a few microseconds.
        if (std::find(names.begin(), names.end(), name) == names.end() && u.cpu > 1e-4 * dataSeconds)
            names.push_back(name);
    const char *sep = " ";
    for (const std::string &name : names) {
        const auto it = roles.find(name);
        const RoleUsage u = it == roles.end() ? RoleUsage{} : it->second;
        std::printf("%s%s %.2f%% (%.2f)", sep, name.c_str(), 100.0 * u.cpu / dataSeconds,
                    static_cast<double>(u.wakes) / blocks);
        sep = ", ";
    }
    std::printf("\n");
}

}  // namespace bench
