// The bench panel: a web page served from inside the process that holds the
// simulated boards, showing their outputs, digital port, inputs and state
// live and letting a person drive the pins and the input sources.
#pragma once

#include <cstdint>

namespace ksim::panel {

constexpr uint16_t kDefaultPort = 8760;

// Starts the server on 127.0.0.1 (port 0: any free one), stopping one that
// runs; returns the port, or -1 with the reason in `why`.
int Start(uint16_t port, const char **why);
void Stop();
int Port();
// False in a build without the panel.
bool Available();

// Once per process, at the first korvane call: starts the panel as
// KORVANE_SIM_PANEL says (unset: the default port; "off": none) and tells a
// failure once on stderr, before the program draws its screens.
void StartFromEnvironmentOnce();

}  // namespace ksim::panel
