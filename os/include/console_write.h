// The print loop of a console backend: text handed to a device in pieces,
// each as much as the device takes. Kept apart from the backends so that
// every build can test it.
#pragma once

#include <cstddef>

// Writes `length` bytes of `text` in pieces of at most `piece` bytes through
// `write(text, bytes)`, which returns how many bytes it took, or a negative
// value on failure. Stops at a failure and at a piece of which nothing was
// taken: a device that takes nothing now would be asked for ever. Returns
// the bytes written.
template <typename WriteFn>
size_t WriteInPieces(const char *text, size_t length, size_t piece, WriteFn write) {
    size_t done = 0;
    while (done < length) {
        const size_t want = length - done < piece ? length - done : piece;
        const long long took = write(text + done, want);
        if (took <= 0) break;
        done += static_cast<size_t>(took) < want ? static_cast<size_t>(took) : want;
    }
    return done;
}
