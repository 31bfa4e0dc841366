// What the panel reads and changes, as JSON: the board list, one board's
// state, and the two changes a person may make (pins, input sources). Each
// change is checked whole before anything is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ksim::panel {

// The device index of board `number` as the program counts boards (from 1,
// the Ovrin boards in bus order), if there is one.
std::optional<int32_t> DeviceOfBoard(uint32_t number);

nlohmann::json BoardList();
nlohmann::json BoardState(int32_t device);
// The source of each input channel, as the inputs endpoint takes it.
nlohmann::json InputSources(int32_t device);

struct Outcome {
    int status;           // HTTP status: 200, or 4xx with the reason
    std::string message;
};
Outcome SetDioPins(int32_t device, const std::string &body);
Outcome SetInputSource(int32_t device, uint32_t channel, const std::string &body);

// A path segment that must be a small decimal number ("1", not "01" or "+1").
std::optional<uint32_t> ParseIndex(const std::string &text);

}  // namespace ksim::panel
