// Files for the fixtures of every suite, with the standard library alone,
// so that the same helpers build natively and with the MinGW compilers and
// never go through the platform layer that the suites test.
#ifndef QUORV_TESTS_SUPPORT_TEST_FILES_H_
#define QUORV_TESTS_SUPPORT_TEST_FILES_H_

#include <cstddef>
#include <string>

namespace test_files {

// Writes `bytes` to `path` exactly as given (no line end translation),
// replacing the file's contents and making the folders above it. Throws
// std::runtime_error when it cannot, so that a fixture that is not what
// the test says fails the test.
void WriteFile(const std::string& path, const std::string& bytes);

// Bytes that differ from one position to the next, so that a read from the
// wrong place shows.
std::string PatternBytes(size_t count);

}  // namespace test_files

#endif  // QUORV_TESTS_SUPPORT_TEST_FILES_H_
