// The entry point every fuzz target defines: libFuzzer calls it once per
// input, and replay_main.cpp once per file.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
