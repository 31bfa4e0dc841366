// Fuzz target: the operator's number entries in tavoprobe. The first byte
// picks the decimal (even) or the hexadecimal (odd) entry; the rest is the
// line typed, whatever it holds. A line that holds no number must leave the
// value as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_virtual.h"
#include "fuzz_target.h"
#include "probe.h"

namespace {

[[noreturn]] void Fault() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    vcon::Reset();
    vcon::TypeAheadLine(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    if ((data[0] & 1) != 0) {
        uint32_t value = 0xA5A5A5A5u;
        if (!ReadHex(&value) && value != 0xA5A5A5A5u) Fault();
    } else {
        int32_t value = 0x5A5A5A5A;
        if (!ReadDecimal(&value) && value != 0x5A5A5A5A) Fault();
    }
    return 0;
}
