// Reads back the data files that entry C left in the current directory, in
// number order, and follows the counting source's scan numbers (twelve bits
// on each of the four channels): what reached the files and what did not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "disk_writer.h"
#include "tavocore_regs.h"

namespace bench {

struct CountingFiles {
    uint64_t scans = 0;    // scans in the files
    uint64_t missing = 0;  // scans skipped between them
    uint64_t gaps = 0;     // places where scans were skipped
    uint64_t broken = 0;   // scans without FIRST_CHAN on their first word, or out of order
    uint64_t next = 0;     // one past the last scan number seen
};

inline CountingFiles CheckCountingFiles() {
    constexpr uint32_t kChannels = 4;
    constexpr uint32_t kBits = 12;
    CountingFiles check;
    std::vector<uint32_t> words(1 << 20);  // a whole number of scans
    char name[32];
    for (int index = 0;; ++index) {
        std::snprintf(name, sizeof name, DATA_FILE_NAME, index);
        std::ifstream in(name, std::ios::binary);
        if (!in) break;
        while (in) {
            in.read(reinterpret_cast<char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
            const auto count = static_cast<size_t>(in.gcount()) / 4;
            for (size_t i = 0; i + kChannels - 1 < count; i += kChannels) {
                if ((words[i] & FIRST_CHAN) == 0) ++check.broken;
                uint64_t scan = 0;
                for (uint32_t c = 0; c < kChannels; ++c) scan |= uint64_t{words[i + c] & IN_SAMPLE_MASK} << (kBits * c);
                if (scan > check.next) {
                    check.missing += scan - check.next;
                    ++check.gaps;
                }
                if (scan < check.next) ++check.broken;
                check.next = scan + 1;
                ++check.scans;
            }
        }
    }
    return check;
}

}  // namespace bench
