// Builds without cpp-httplib (the Windows build: Debian ships it for the
// native architecture only) have no panel.
#include "panel.h"

namespace ksim::panel {

int Start(uint16_t, const char **why) {
    if (why) *why = "no panel in this build";
    return -1;
}
void Stop() {}
int Port() { return 0; }
bool Available() { return false; }

}  // namespace ksim::panel
