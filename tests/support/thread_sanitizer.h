// Whether the tests are built under ThreadSanitizer, which runs the simulated
// board and the copies many times slower: tests that stream at the top rate
// stream slower there.
#pragma once

namespace ovrin_test {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace ovrin_test
