// The control and inspection API of the simulated boards (korvane_sim.h).
#include <algorithm>

#include "sim_registry.h"

using namespace ksim;

namespace {

// The board of a device index, or nullptr (foreign device, no such index).
std::shared_ptr<Board> BoardAt(int32_t device) {
    // A negative or out-of-range index gives nullptr, as does a device without a board. The
    // shared_ptr copy lets the caller use the board after the lock is released. Every getter below
    // therefore returns 0 for such a device.
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (device < 0 || static_cast<size_t>(device) >= bus.devices.size()) return nullptr;
    return bus.devices[static_cast<size_t>(device)].board;
}

// This is a read-modify-write. The whole settings struct is read, the lambda changes some fields,
// and Configure writes it all back, so one setter leaves every other setting as it was. An unknown
// device makes it do nothing.
template <typename Change>
void ChangeSettings(int32_t device, Change change) {
    if (auto board = BoardAt(device)) {
        BoardSettings s = board->Settings();
        change(s);
        board->Configure(s);
    }
}

}  // namespace

extern "C" {

KV_API void KV_CALL KSim_Reset(void) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // ResetBus runs with the bus lock held.
    ResetBus(bus);
}

KV_API void KV_CALL KSim_ClearDevices(void) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // Only the device list is emptied. Failure rules, call counts, memory blocks and the memory
    // grant stay as they are.
    bus.devices.clear();
}

// The result is the new device's index, which the other KSim functions take, or -1 once
// KSIM_MAX_DEVICES are present. Only the PLX vendor gets a Board. Other vendors are listed and can
// be found, but nothing stands behind them.
KV_API int32_t KV_CALL KSim_AddDevice(uint16_t vendorId, uint16_t subDeviceId, uint8_t bus, uint8_t slot) {
    Bus &b = TheBus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.devices.size() >= KSIM_MAX_DEVICES) return -1;
    Device d{vendorId, subDeviceId, bus, slot, nullptr};
    if (vendorId == KSIM_PLX_VENDOR) d.board = std::make_shared<Board>();
    b.devices.push_back(std::move(d));
    return static_cast<int32_t>(b.devices.size() - 1);
}

KV_API uint32_t KV_CALL KSim_DeviceCount(void) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    return static_cast<uint32_t>(bus.devices.size());
}

KV_API void KV_CALL KSim_SetTiming(int32_t device, uint32_t initMs, uint32_t autocalMs) {
    ChangeSettings(device, [&](BoardSettings &s) {
        s.initMs = initMs;
        s.autocalMs = autocalMs;
    });
}

KV_API void KV_CALL KSim_SetRateClock(int32_t device, uint32_t hz) {
    // A rate of zero is ignored, because the sampling time divides by the clock rate.
    if (hz == 0) return;
    ChangeSettings(device, [&](BoardSettings &s) { s.rateClockHz = hz; });
}

KV_API void KV_CALL KSim_SetInputCapacity(int32_t device, uint32_t words) {
    // A capacity of 0 becomes 1.
    ChangeSettings(device, [&](BoardSettings &s) { s.inputCapacity = std::max<uint32_t>(words, 1); });
}

KV_API void KV_CALL KSim_SetEdgeInterrupt(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.edgeInterrupt = on != 0; });
}

KV_API void KV_CALL KSim_StallTransfer(int32_t device, uint32_t nthTransfer, uint32_t ms) {
    if (auto board = BoardAt(device)) board->StallTransfer(nthTransfer, ms);
}

KV_API void KV_CALL KSim_HoldDeliveries(int32_t device, int32_t on) {
    if (auto board = BoardAt(device)) board->HoldDeliveries(on != 0);
}

KV_API int32_t KV_CALL KSim_WaitDeliveryHeld(int32_t device, uint32_t timeoutMs) {
    auto board = BoardAt(device);
    // The result is 1 only if the board exists and the wait succeeded within the timeout; an
    // unknown device gives 0 at once.
    return board && board->WaitDeliveryHeld(timeoutMs) ? 1 : 0;
}

KV_API void KV_CALL KSim_SetInputSource(int32_t device, uint32_t channel, int32_t kind, double levelCode,
                                        double amplitudeCode, double frequencyHz) {
    // Channels at or past kChannels are ignored. Otherwise kind, level, amplitude and frequency
    // replace the channel's whole source.
    if (channel >= kChannels) return;
    ChangeSettings(device, [&](BoardSettings &s) {
        s.sources[channel] = Source{kind, levelCode, amplitudeCode, frequencyHz};
    });
}

KV_API void KV_CALL KSim_SetCountingSource(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.counting = on != 0; });
}

KV_API void KV_CALL KSim_SetDioPins(int32_t device, uint16_t pins) {
    ChangeSettings(device, [&](BoardSettings &s) { s.dioPins = pins; });
}

KV_API void KV_CALL KSim_LoadInput(int32_t device, const uint32_t *words, uint32_t count) {
    if (words == nullptr) return;
    if (auto board = BoardAt(device)) board->LoadInput(words, count);
}

KV_API void KV_CALL KSim_FailCall(const char *function, int32_t status, uint32_t nthCall) {
    if (function == nullptr) return;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // There is one rule per function name, and a new rule replaces the old one. The rule stores
    // the function's call count at the time it is set. operator[] creates a zero count for a
    // function never called yet.
    bus.failures[function] = FailureRule{status, nthCall, bus.calls[function]};
}

// This caps every later PhysicalMemoryAllocate. A cap of 0 makes allocation succeed with Size 0
// and no block.
KV_API void KV_CALL KSim_SetMemoryGrant(uint32_t maxBytes) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    bus.memoryGrant = maxBytes;
}

KV_API void KV_CALL KSim_SetNeverInterrupt(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.neverInterrupt = on != 0; });
}

KV_API void KV_CALL KSim_SetAutocalFails(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.autocalFails = on != 0; });
}

KV_API void KV_CALL KSim_SetInitResult(int32_t device, uint32_t bcr) {
    ChangeSettings(device, [&](BoardSettings &s) { s.initResult = bcr; });
}

KV_API void KV_CALL KSim_SetDmaTimeout(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.dmaTimeout = on != 0; });
}

KV_API void KV_CALL KSim_SetThreadFails(int32_t device, int32_t on) {
    ChangeSettings(device, [&](BoardSettings &s) { s.threadFails = on != 0; });
}

// Boards are collected under the bus lock and reconfigured after it is released. Only the failure
// settings are reset; sources, timing, capacity and the other settings stay.
KV_API void KV_CALL KSim_ClearFailures(void) {
    std::vector<std::shared_ptr<Board>> boards;
    {
        Bus &bus = TheBus();
        std::lock_guard<std::mutex> lock(bus.mutex);
        bus.failures.clear();
        // The memory cap is reset here as well, besides the per-function rules.
        bus.memoryGrant = kGrantAsAsked;
        for (const Device &d : bus.devices)
            if (d.board) boards.push_back(d.board);
    }
    for (const auto &board : boards) {
        BoardSettings s = board->Settings();
        s.neverInterrupt = false;
        s.autocalFails = false;
        s.initResult = 0;
        s.dmaTimeout = false;
        s.threadFails = false;
        board->Configure(s);
    }
}

KV_API uint32_t KV_CALL KSim_PeekRegister(int32_t device, uint32_t offset) {
    auto board = BoardAt(device);
    // An unknown device also reads 0, so a result of 0 cannot be told apart from a register
    // holding 0.
    return board ? board->PeekRegister(offset) : 0;
}

KV_API uint32_t KV_CALL KSim_InputLevel(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->InputLevel() : 0;
}

KV_API uint64_t KV_CALL KSim_OverflowCount(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->OverflowCount() : 0;
}

KV_API uint64_t KV_CALL KSim_InterruptCount(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->InterruptCount() : 0;
}

KV_API int64_t KV_CALL KSim_LastInterruptTime(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->LastInterruptNs() : 0;
}

// Each output pointer may be null and is then skipped. The result is 1 only when both the board
// and the channel exist, and 0 leaves every output untouched.
KV_API int32_t KV_CALL KSim_InputSource(int32_t device, uint32_t channel, int32_t *kind, double *levelCode,
                                        double *amplitudeCode, double *frequencyHz) {
    auto board = BoardAt(device);
    if (!board || channel >= kChannels) return 0;
    const Source src = board->Settings().sources[channel];
    if (kind) *kind = src.kind;
    if (levelCode) *levelCode = src.level;
    if (amplitudeCode) *amplitudeCode = src.amplitude;
    if (frequencyHz) *frequencyHz = src.frequency;
    return 1;
}

KV_API int32_t KV_CALL KSim_CountingSource(int32_t device) {
    auto board = BoardAt(device);
    return board && board->Settings().counting ? 1 : 0;
}

KV_API uint16_t KV_CALL KSim_DioPins(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->Settings().dioPins : 0;
}

KV_API uint32_t KV_CALL KSim_InputCapacity(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->Settings().inputCapacity : 0;
}

KV_API uint32_t KV_CALL KSim_RateClock(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->Settings().rateClockHz : 0;
}

KV_API uint32_t KV_CALL KSim_CallCount(const char *function) {
    if (function == nullptr) return 0;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // This uses find rather than operator[], so asking about a function never called creates no
    // entry.
    const auto it = bus.calls.find(function);
    return it == bus.calls.end() ? 0 : it->second;
}

KV_API uint32_t KV_CALL KSim_OpenCount(void) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    // The count covers every device on the bus, with or without a board.
    return static_cast<uint32_t>(std::count_if(bus.devices.begin(), bus.devices.end(),
                                               [](const Device &d) { return d.open; }));
}

KV_API void KV_CALL KSim_Outputs(int32_t device, uint16_t code[4]) {
    // code must hold four values; the board fills them.
    if (code == nullptr) return;
    if (auto board = BoardAt(device)) board->Outputs(code);
}

KV_API size_t KV_CALL KSim_OutputRecord(int32_t device, KSimOutputEntry *entries, size_t max) {
    if (entries == nullptr) return 0;
    auto board = BoardAt(device);
    // The result is the number of entries the board wrote, at most max. It is 0 for a null array
    // or an unknown device.
    return board ? board->OutputRecord(entries, max) : 0;
}

KV_API size_t KV_CALL KSim_OutputRecordSince(int32_t device, uint64_t sequence, KSimOutputSample *samples,
                                             size_t max) {
    if (samples == nullptr) return 0;
    auto board = BoardAt(device);
    // Only samples after sequence are asked for, at most max of them.
    return board ? board->OutputRecordSince(sequence, samples, max) : 0;
}

KV_API uint64_t KV_CALL KSim_OutputRecordTotal(int32_t device) {
    auto board = BoardAt(device);
    return board ? board->OutputRecordTotal() : 0;
}

KV_API void KV_CALL KSim_ClearOutputRecord(int32_t device) {
    if (auto board = BoardAt(device)) board->ClearOutputRecord();
}

KV_API int32_t KV_CALL KSim_WaitOutputIdle(int32_t device, uint32_t timeoutMs) {
    auto board = BoardAt(device);
    return board && board->WaitOutputIdle(timeoutMs) ? 1 : 0;
}

KV_API int32_t KV_CALL KSim_WaitOutputRecord(int32_t device, uint64_t total, uint32_t timeoutMs) {
    auto board = BoardAt(device);
    // The result is 1 only if the board's record reaches total within the timeout.
    return board && board->WaitOutputRecord(total, timeoutMs) ? 1 : 0;
}

}  // extern "C"
