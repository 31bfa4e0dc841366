// Checks a data file written from the counting source: exactly `words`
// 32-bit little-endian words, in whole four-channel scans, FIRST_CHAN on
// the first word of each scan only, and every scan numbered one above the
// last (the counting source spreads the scan number, 12 bits a channel,
// over channels 0 to 3), so no word was lost, doubled or reordered.
// Usage: check_data_file <file> <words>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tavocore_regs.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_data_file <file> <words>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    const uint64_t expected = std::strtoull(argv[2], nullptr, 10);
    if (bytes.size() != expected * 4) {
        std::fprintf(stderr, "%zu bytes, expected %llu words\n", bytes.size(), static_cast<unsigned long long>(expected));
        return 1;
    }
    if (expected == 0 || expected % 4 != 0) {
        std::fprintf(stderr, "%llu words: not whole scans\n", static_cast<unsigned long long>(expected));
        return 1;
    }
    uint64_t previous = 0;
    for (uint64_t scan = 0; scan < expected / 4; ++scan) {
        uint64_t number = 0;
        for (uint32_t channel = 0; channel < 4; ++channel) {
            const size_t at = static_cast<size_t>((scan * 4 + channel) * 4);
            const uint32_t word = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                  static_cast<uint32_t>(bytes[at + 3]) << 24;
            if (((word & FIRST_CHAN) != 0) != (channel == 0)) {
                std::fprintf(stderr, "scan %llu, channel %u: FIRST_CHAN wrong\n",
                             static_cast<unsigned long long>(scan), channel);
                return 1;
            }
            number |= static_cast<uint64_t>(TAVO_FIELD_GET(IN_SAMPLE, word)) << (12 * channel);
        }
        if (scan > 0 && number != previous + 1) {
            std::fprintf(stderr, "scan %llu is number %llu after %llu\n", static_cast<unsigned long long>(scan),
                         static_cast<unsigned long long>(number), static_cast<unsigned long long>(previous));
            return 1;
        }
        previous = number;
    }
    std::printf("%llu words in order\n", static_cast<unsigned long long>(expected));
    return 0;
}
