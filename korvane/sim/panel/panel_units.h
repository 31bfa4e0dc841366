// Output codes as a voltmeter reads them: the operator's messages name 0x020
// -9.836 V, 0x800 0 V and 0xFE0 +9.836 V, about 4.88 mV a code.
#pragma once

#include <cmath>
#include <cstdint>

namespace ksim::panel {

constexpr double kVoltsPerCode = 9.836 / (0xFE0 - 0x800);

// Rounded to 0.1 mV, below what the meters show.
inline double CodeToVolts(uint32_t code) {
    return std::round((static_cast<double>(code) - 0x800) * kVoltsPerCode * 1e4) / 1e4;
}

}  // namespace ksim::panel
