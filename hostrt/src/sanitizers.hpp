// Which sanitizer the host runtime (or a test of it) is built under:
// REZIRAVE2_ASAN for AddressSanitizer, REZIRAVE2_TSAN for ThreadSanitizer.
// GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, Clang only
// through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define REZIRAVE2_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REZIRAVE2_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define REZIRAVE2_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define REZIRAVE2_TSAN 1
#endif
#endif
