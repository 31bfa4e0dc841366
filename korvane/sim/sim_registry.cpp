// The simulated bus: default bench, presets, call counting and failures.
#include "sim_registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "panel/panel.h"

namespace ksim {

namespace {

constexpr uint16_t kDefaultModel = 0x1234;  // a 32-input, 4-output Ovrin
constexpr uint8_t kDefaultBus = 1;
constexpr uint8_t kDefaultSlot = 4;
constexpr uint32_t kSlowAutocalMs = 5000;
constexpr double kSineAmplitude = 1000;
// Crystals 1000 ppm off the nominal 24 MHz, and a board clocked at 30 MHz.
constexpr uint32_t kSlowClockHz = 23976000;
constexpr uint32_t kFastClockHz = 24024000;
constexpr uint32_t k30MHzClockHz = 30000000;

// Appends a device of the simulator's vendor on the default bus at this slot, holding a new Board;
// it starts closed, and its index in devices is what an open DeviceObject records.
void AddBoard(Bus &bus, uint8_t slot) {
    Device d{KSIM_PLX_VENDOR, kDefaultModel, kDefaultBus, slot, std::make_shared<Board>()};
    bus.devices.push_back(std::move(d));
}

// Each board is changed through a copy of its settings, handed back by Configure; devices without
// a board are skipped.
template <typename Change>
void EachBoard(Bus &bus, Change change) {
    for (Device &d : bus.devices) {
        if (!d.board) continue;
        BoardSettings s = d.board->Settings();
        change(s);
        d.board->Configure(s);
    }
}

void SetClock(Bus &bus, uint32_t hz) {
    EachBoard(bus, [hz](BoardSettings &s) { s.rateClockHz = hz; });
}

// The operator's presets, comma separated (see README.md).
void ApplyPreset(Bus &bus, const std::string &name) {
    auto eachBoard = [&bus](auto change) { EachBoard(bus, change); };
    // Presets apply in list order and unknown names change nothing, so a later preset can undo an
    // earlier one: "clock-slow,clock-fast" leaves every board at 24024000 Hz.
    if (name == "no-board") {
        bus.devices.clear();
    } else if (name == "two-boards") {
        // Adds one board at slot 5; after "no-board" the bus holds just that one, and a repeated
        // "two-boards" adds none.
        if (bus.devices.size() < 2) AddBoard(bus, static_cast<uint8_t>(kDefaultSlot + 1));
    } else if (name == "counting") {
        eachBoard([](BoardSettings &s) { s.counting = true; });
    } else if (name == "sine") {
        eachBoard([](BoardSettings &s) {
            // The last field is 10.0 * (ch + 1): 10 for channel 0, 20 for channel 1, and so on.
            for (uint32_t ch = 0; ch < kChannels; ++ch)
                s.sources[ch] = {KSIM_SOURCE_SINE, TAVO_CODE_ZERO, kSineAmplitude, 10.0 * (ch + 1)};
        });
    } else if (name == "fast") {
        eachBoard([](BoardSettings &s) {
            s.initMs = 1;
            s.autocalMs = 50;
        });
    } else if (name == "slow-autocal") {
        eachBoard([](BoardSettings &s) { s.autocalMs = kSlowAutocalMs; });
    } else if (name == "autocal-fail") {
        eachBoard([](BoardSettings &s) { s.autocalFails = true; });
    } else if (name == "small-buffer") {
        eachBoard([](BoardSettings &s) { s.inputCapacity = kSmallInputCapacity; });
    } else if (name == "edge-interrupt") {
        eachBoard([](BoardSettings &s) { s.edgeInterrupt = true; });
    } else if (name == "no-interrupt") {
        eachBoard([](BoardSettings &s) { s.neverInterrupt = true; });
    } else if (name == "clock-slow") {
        SetClock(bus, kSlowClockHz);
    } else if (name == "clock-fast") {
        SetClock(bus, kFastClockHz);
    } else if (name == "clock-30mhz") {
        SetClock(bus, k30MHzClockHz);
    }
}

// KORVANE_SIM_RATE_CLOCK: the rate clock of every board in Hz, a decimal
// number from 1 to 4294967295. Anything else is told on stderr (once for
// each value, since tests reset the bus often) and changes nothing.
void ApplyRateClockVariable(Bus &bus) {
    const char *text = std::getenv("KORVANE_SIM_RATE_CLOCK");
    if (text == nullptr) return;
    if (const std::optional<uint32_t> hz = ParseRateClock(text)) {
        SetClock(bus, *hz);
        return;
    }
    // Only the last rejected text is kept, so two bad values set in turn are each reported again.
    static std::string told;
    if (told == text) return;
    told = text;
    std::fprintf(stderr,
                 "korvane: KORVANE_SIM_RATE_CLOCK=\"%s\" is not a frequency in Hz (1 to 4294967295); "
                 "ignored\n",
                 text);
}

}  // namespace

Bus &TheBus() {
    // A function-local static is built once even under concurrent first calls; the lock is taken
    // because ResetBus expects it held.
    static Bus *bus = [] {
        auto *b = new Bus;
        std::lock_guard<std::mutex> lock(b->mutex);
        ResetBus(*b);
        return b;
    }();
    return *bus;
}

// nextSerial is left as it is, so serials keep counting across resets.
void ResetBus(Bus &bus) {
    bus.devices.clear();
    bus.memory.clear();
    bus.nextBusAddress = kFirstBusAddress;
    bus.memoryGrant = kGrantAsAsked;
    bus.calls.clear();
    bus.failures.clear();
    // The default board is added before the presets, so they act on it.
    AddBoard(bus, kDefaultSlot);
    if (const char *preset = std::getenv("KORVANE_SIM_PRESET")) {
        std::stringstream list(preset);
        std::string name;
        while (std::getline(list, name, ',')) ApplyPreset(bus, name);
    }
    ApplyRateClockVariable(bus);
}

std::optional<uint32_t> ParseRateClock(const char *text) {
    uint64_t value = 0;
    const char *p = text;
    // Overflow is checked after each digit, so value stays well inside 64 bits: "4294967296" fails
    // at its last digit.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    // Empty text, any non-digit after the digits, and zero (including "000") all fail.
    if (p == text || *p != '\0' || value == 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

namespace {
// The bench (and the operator's preset) is set up when the library loads.
[[maybe_unused]] const bool g_benchAtLoad = (TheBus(), true);
}  // namespace

KvStatus Intercept(const char *function) {
    panel::StartFromEnvironmentOnce();
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // The call is counted before any rule is checked, so a failed call still counts.
    const uint32_t count = ++bus.calls[function];
    const auto it = bus.failures.find(function);
    if (it == bus.failures.end()) return 0;
    const FailureRule rule = it->second;
    // nth 0 fails every call and stays; otherwise the rule fires once, on the nth call after it
    // was set, and is erased: base 3 and nth 2 fail the fifth call.
    if (rule.nth == 0) return rule.status;
    if (count - rule.base == rule.nth) {
        bus.failures.erase(it);
        return rule.status;
    }
    return 0;
}

Device *OpenDevice(Bus &bus, const DeviceObject *object) {
    // The index is checked against devices before it is used, and the serial must match the
    // device's current open.
    if (object == nullptr || object->Opaque[0] != kObjectMagic) return nullptr;
    const uint64_t index = object->Opaque[1];
    if (index >= bus.devices.size()) return nullptr;
    Device &d = bus.devices[index];
    if (!d.open || d.openSerial != object->Opaque[2]) return nullptr;
    return &d;
}

}  // namespace ksim
