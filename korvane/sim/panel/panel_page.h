// The panel's page, HTML with its script and style inline, built into the
// library from panel_page.html.
#pragma once

namespace ksim::panel {
extern const char kPageHtml[];
}
