// Declaration marker of the OS layer's functions. The layer is a static
// library linked into each module (events are kernel objects, so nothing
// needs one shared copy); the marker exports nothing.
#pragma once
#define OS_API
