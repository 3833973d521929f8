// Which sanitizer the suite and the tool were built with: either takes more
// address space than a limit on it leaves.
#ifndef QUORV_TESTS_E2E_SANITIZERS_H_
#define QUORV_TESTS_E2E_SANITIZERS_H_

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORV_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define QUORV_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORV_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QUORV_TEST_TSAN 1
#endif

#endif  // QUORV_TESTS_E2E_SANITIZERS_H_
