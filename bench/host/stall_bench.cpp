// The host's scheduling stalls over a few seconds, with nothing else of ours
// running: a thread sleeping 0.5 ms in a loop, its overshoot p50, p99,
// p99.9 and max. tools/bench runs it first, so that every figure after it
// can be read against what the host did in the same session.
//
// Usage: stall_bench [seconds]   (default 5)
#include <chrono>
#include <cstdlib>
#include <thread>

#include "stall_profile.h"

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    bench::StallProfile profile;
    profile.Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 5));
    profile.Stop();
    profile.Print("host stalls");
    return 0;
}
