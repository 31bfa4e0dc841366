// The panel at the first korvane call, as the environment asks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "korvane_sim.h"
#include "panel.h"

namespace ksim::panel {

// Starts the panel at most once per process, from KORVANE_SIM_PANEL: when unset, on the default
// port only if Available() agrees; "off" means no panel; any other value must be a decimal port.
void StartFromEnvironmentOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (Port() != 0) return;  // a test started its own
        const char *setting = std::getenv("KORVANE_SIM_PANEL");
        if (setting == nullptr && !Available()) return;
        long port = kDefaultPort;
        if (setting != nullptr) {
            if (std::strcmp(setting, "off") == 0) return;
            char *end = nullptr;
            port = std::strtol(setting, &end, 10);
            // Rejects an empty value, trailing characters as in "80x", and numbers outside
            // 0..65535 such as 70000; each is reported on stderr and leaves no panel.
            if (*setting == '\0' || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "korvane sim: KORVANE_SIM_PANEL=%s is neither a port nor 'off'; no panel\n",
                             setting);
                return;
            }
        }
        const char *why = "";
        // A negative result from Start means failure, with why set to the reason printed.
        if (Start(static_cast<uint16_t>(port), &why) < 0)
            std::fprintf(stderr, "korvane sim: no bench panel: port %ld on 127.0.0.1: %s\n", port, why);
    });
}

}  // namespace ksim::panel

extern "C" {

// Passes no reason pointer, so C callers see only Start's return value.
KV_API int32_t KV_CALL KSim_PanelStart(uint16_t port) { return ksim::panel::Start(port, nullptr); }
KV_API void KV_CALL KSim_PanelStop(void) { ksim::panel::Stop(); }
KV_API int32_t KV_CALL KSim_PanelPort(void) { return ksim::panel::Port(); }

}  // extern "C"
