/*
 * Turns the simulated bus into the JSON the panel serves and checks the JSON bodies a person sends
 * before they reach the control API. Reads go through the KSim inspection calls, plus the bus
 * registry under its mutex for the board list. Each change parses the body, refuses unknown keys,
 * range-checks every field and only then calls a KSim setter, so a refused body changes nothing.
 * Boards are numbered from 1 and only devices with a board are counted, so foreign devices take no
 * number.
 */
#include "panel_model.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "korvane_sim.h"
#include "panel_units.h"
#include "sim_registry.h"
#include "sim_timing.h"

namespace ksim::panel {

using nlohmann::json;

namespace {

struct RegisterName {
    uint32_t offset;
    const char *name;
};
// BoardState picks DIO and the rate registers out of its readings by offset / 4, so the order here
// must follow the offsets: entry i is the register at offset 4 * i.
const RegisterName kRegisters[] = {
    {BCR, "BCR"},           {INT_CNTRL, "INT_CNTRL"}, {IN_DATA, "IN_DATA"},       {IN_CNTRL, "IN_CNTRL"},
    {RATE_A, "RATE_A"},     {RATE_B, "RATE_B"},       {OUT_DATA, "OUT_DATA"},     {OUT_CNTRL, "OUT_CNTRL"},
    {SCAN_CNTRL, "SCAN_CNTRL"}, {DIO, "DIO"},         {FW_REV, "FW_REV"},         {AUTOCAL, "AUTOCAL"},
};

// Indexed by the KSIM_SOURCE_* values (dc = 0 to noise = 3), both to name a stored kind and to
// parse a requested one.
const char *const kKindNames[] = {"dc", "sine", "square", "noise"};
constexpr uint32_t kCountingChannels = 4;
// The highest twelve-bit code, so a level runs from 0 to 4095.
constexpr double kMaxCode = 4095;
constexpr double kMaxAmplitude = 2048;
constexpr double kMaxFrequencyHz = 100000;

// A generator's ticks a second, from the board's own rate clock.
json Rate(uint32_t reg, uint32_t clockHz) {
    // The rate is the clock over the divisor, e.g. 24,000,000 Hz divided by 24,000 gives 1000 Hz;
    // a generator counts as running while RATE_DISABLE is clear.
    const uint64_t div = RateDivisor(reg);
    return {{"divisor", div},
            {"hz", static_cast<double>(clockHz) / static_cast<double>(div)},
            {"running", (reg & RATE_DISABLE) == 0}};
}

// The body as a JSON object holding only `allowed` keys, or the reason not.
std::optional<json> ParseObject(const std::string &body, std::initializer_list<const char *> allowed,
                                std::string *why) {
    // With exceptions off, malformed text comes back as a discarded value rather than throwing; a
    // valid array or number is refused as well.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *why = "the body must be a JSON object";
        return std::nullopt;
    }
    // A misspelled field is refused rather than ignored, and the first unknown key found is the
    // one reported.
    for (const auto &item : j.items()) {
        bool known = false;
        for (const char *key : allowed) known = known || item.key() == key;
        if (!known) {
            *why = "unknown field '" + item.key() + "'";
            return std::nullopt;
        }
    }
    return j;
}

// An integer field within [0, max]; absent gives `fallback`.
std::optional<int64_t> IntegerField(const json &j, const char *key, int64_t max, std::optional<int64_t> fallback,
                                    std::string *why) {
    // Absent and with no fallback, the result is empty with the reason set, so the caller refuses
    // the body.
    if (!j.contains(key)) {
        if (!fallback) *why = std::string("'") + key + "' is required";
        return fallback;
    }
    const json &v = j[key];
    // Only JSON integers pass: 1.0 is refused, as is 65536 against a limit of 0xFFFF.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > max) {
        *why = std::string("'") + key + "' must be an integer from 0 to " + std::to_string(max);
        return std::nullopt;
    }
    return v.get<int64_t>();
}

// A finite number within [0, max]; absent gives `fallback`.
std::optional<double> NumberField(const json &j, const char *key, double max, std::optional<double> fallback,
                                  std::string *why) {
    if (!j.contains(key)) {
        if (!fallback) *why = std::string("'") + key + "' is required";
        return fallback;
    }
    const json &v = j[key];
    // Integers pass here too; negatives and values above the limit are refused.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > max) {
        char limit[32];
        // %g prints the limit without trailing zeros, e.g. 100000 as "100000" and 4095 as "4095".
        std::snprintf(limit, sizeof limit, "%g", max);
        *why = std::string("'") + key + "' must be a number from 0 to " + limit;
        return std::nullopt;
    }
    return v.get<double>();
}

}  // namespace

std::optional<uint32_t> ParseIndex(const std::string &text) {
    // At most six digits, so the value stays below 1,000,000 and cannot overflow; a leading zero
    // is refused unless the text is "0" itself. Example: "12" gives 12, while "012", "" and "+1"
    // give nothing.
    if (text.empty() || text.size() > 6 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::optional<int32_t> DeviceOfBoard(uint32_t number) {
    // Boards are numbered from 1, so 0 names none.
    if (number == 0) return std::nullopt;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    uint32_t found = 0;
    for (size_t i = 0; i < bus.devices.size(); ++i) {
        // For devices [foreign, board, board], board 1 is index 1 and board 2 is index 2;
        // BoardList must count the same way.
        if (bus.devices[i].board && ++found == number) return static_cast<int32_t>(i);
    }
    return std::nullopt;
}

json BoardList() {
    json list = json::array();
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    uint32_t number = 0;
    for (size_t i = 0; i < bus.devices.size(); ++i) {
        const Device &d = bus.devices[i];
        if (!d.board) continue;
        // The number given here is the one DeviceOfBoard maps back to a device index.
        list.push_back({{"board", ++number}, {"bus", d.bus}, {"slot", d.slot}, {"model", d.subDevice},
                        {"open", d.open}});
    }
    return list;
}

json InputSources(int32_t device) {
    json inputs = json::array();
    const bool counting = KSim_CountingSource(device) != 0;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        int32_t kind = 0;
        double level = 0, amplitude = 0, frequency = 0;
        // The result is ignored: for no such board the outputs keep their zero values and the
        // channel reads as dc at level 0.
        KSim_InputSource(device, ch, &kind, &level, &amplitude, &frequency);
        // The counting source overrides the stored kind on channels 0 to 3 only; the stored level,
        // amplitude and frequency are still reported.
        const bool counts = counting && ch < kCountingChannels;
        // A kind outside 0 to 3 is shown as dc.
        const char *name = counts ? "counting" : (kind >= 0 && kind < 4 ? kKindNames[kind] : "dc");
        inputs.push_back({{"channel", ch}, {"kind", name}, {"level", level}, {"amplitude", amplitude},
                          {"frequency", frequency}});
    }
    return inputs;
}

json BoardState(int32_t device) {
    json state;
    uint16_t codes[kOutputs] = {};
    KSim_Outputs(device, codes);
    json outputs = json::array();
    for (uint32_t ch = 0; ch < kOutputs; ++ch)
        outputs.push_back({{"channel", ch}, {"code", codes[ch]}, {"volts", CodeToVolts(codes[ch])}});
    state["outputs"] = outputs;

    json registers = json::array();
    // The readings are kept so that the DIO and rate entries below reuse them rather than peeking
    // again.
    uint32_t values[12] = {};
    for (size_t i = 0; i < 12; ++i) {
        values[i] = KSim_PeekRegister(device, kRegisters[i].offset);
        registers.push_back({{"name", kRegisters[i].name}, {"offset", kRegisters[i].offset}, {"value", values[i]}});
    }
    state["registers"] = registers;

    // The port is the register's low sixteen bits; the two flags tell which bytes the board
    // drives, and the pins are the external side.
    const uint32_t dio = values[DIO / 4];
    state["dio"] = {{"port", dio & 0xFFFF},
                    {"register", dio},
                    {"lowDriven", (dio & DIO_LO_OUT) != 0},
                    {"highDriven", (dio & DIO_HI_OUT) != 0},
                    {"pins", KSim_DioPins(device)}};
    state["inputLevel"] = KSim_InputLevel(device);
    state["inputDepth"] = KSim_InputCapacity(device);
    state["interrupts"] = KSim_InterruptCount(device);
    state["overflowWords"] = KSim_OverflowCount(device);
    // Read once, so both rates are worked out from the same clock.
    const uint32_t clockHz = KSim_RateClock(device);
    state["rateClock"] = clockHz;
    state["rateA"] = Rate(values[RATE_A / 4], clockHz);
    state["rateB"] = Rate(values[RATE_B / 4], clockHz);
    state["inputs"] = InputSources(device);
    return state;
}

Outcome SetDioPins(int32_t device, const std::string &body) {
    std::string why;
    const auto j = ParseObject(body, {"pins", "mask"}, &why);
    if (!j) return {400, why};
    const auto pins = IntegerField(*j, "pins", 0xFFFF, std::nullopt, &why);
    if (!pins) return {400, why};
    // Mask defaults to all sixteen pins, so a body with pins alone sets every pin.
    const auto mask = IntegerField(*j, "mask", 0xFFFF, 0xFFFF, &why);
    if (!mask) return {400, why};
    // The check runs before anything changes, so a refused body leaves the pins as they were.
    if ((*pins & ~*mask) != 0) return {400, "'pins' sets bits outside 'mask'"};
    const uint32_t now = KSim_DioPins(device);
    // Pins outside the mask keep their value, e.g. now 0x00F0, mask 0x000F and pins 0x0005 give
    // (0x00F0 & ~0x000F) | 0x0005 = 0x00F5.
    KSim_SetDioPins(device, static_cast<uint16_t>((now & ~*mask) | *pins));
    return {200, ""};
}

Outcome SetInputSource(int32_t device, uint32_t channel, const std::string &body) {
    // A channel past the last is a missing resource (404), not a malformed body (400).
    if (channel >= kChannels) return {404, "no input channel " + std::to_string(channel)};
    std::string why;
    const auto j = ParseObject(body, {"kind", "level", "amplitude", "frequency"}, &why);
    if (!j) return {400, why};
    if (!j->contains("kind") || !(*j)["kind"].is_string()) return {400, "'kind' is required"};
    const std::string kindName = (*j)["kind"];
    if (kindName == "counting") {
        // The only allowed key left is kind, so any second key is a level, amplitude or frequency.
        if (j->size() != 1) return {400, "the counting source takes no level, amplitude or frequency"};
        if (channel >= kCountingChannels) return {400, "the counting source is on channels 0 to 3 only"};
        // One switch covers channels 0 to 3, so asking for counting on any one of them turns it on
        // for all four.
        KSim_SetCountingSource(device, 1);
        return {200, ""};
    }
    int32_t kind = -1;
    for (int32_t k = 0; k < 4; ++k)
        if (kindName == kKindNames[k]) kind = k;
    if (kind < 0) return {400, "'kind' must be dc, sine, square, noise or counting"};
    // Level is required; amplitude and frequency default to 0, so a bare level gives a steady
    // signal for any kind.
    const auto level = NumberField(*j, "level", kMaxCode, std::nullopt, &why);
    if (!level) return {400, why};
    const auto amplitude = NumberField(*j, "amplitude", kMaxAmplitude, 0.0, &why);
    if (!amplitude) return {400, why};
    const auto frequency = NumberField(*j, "frequency", kMaxFrequencyHz, 0.0, &why);
    if (!frequency) return {400, why};
    // Channels 0 to 3 count together: a source of their own ends the count.
    if (channel < kCountingChannels && KSim_CountingSource(device)) KSim_SetCountingSource(device, 0);
    KSim_SetInputSource(device, channel, kind, *level, *amplitude, *frequency);
    return {200, ""};
}

}  // namespace ksim::panel
