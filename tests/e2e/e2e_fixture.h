// The base of every end-to-end case: a temporary folder for the fixture
// trees and the tool's paths and sector size for it.
#ifndef QUORV_TESTS_E2E_E2E_FIXTURE_H_
#define QUORV_TESTS_E2E_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace e2e {

class E2eTest : public testing::Test {
 protected:
  E2eTest() : sector_(target_.SectorSize(tmp_.path())) {}

  // `relative` below the temporary folder, on this machine.
  std::string Host(const std::string& relative) const {
    return tmp_.Host(relative);
  }
  // A folder below the temporary folder as the tool prints it as a root.
  std::string Root(const std::string& relative) const {
    return target_.Root(Host(relative));
  }
  // A folder below the temporary folder as typed on the command line.
  std::string Arg(const std::string& relative) const {
    return target_.Arg(Host(relative));
  }
  // The most bytes one read moves with `buffers` buffers.
  uint64_t Transfer(int buffers = 16) const {
    return static_cast<uint64_t>(buffers) * sector_;
  }

  RunResult Run(std::vector<std::string> args,
                std::vector<EnvVar> env = {}) const {
    RunRequest request;
    request.args = std::move(args);
    request.cwd = tmp_.path();
    request.env = std::move(env);
    return RunTool(request);
  }
  // A run whose standard output is a terminal; expectations built under an
  // OutputOnTerminal.
  RunResult RunOnTerminal(std::vector<std::string> args) const {
    RunRequest request;
    request.args = std::move(args);
    request.cwd = tmp_.path();
    request.outputOnTerminal = true;
    return RunTool(request);
  }
  RunResult RunUnprivileged(std::vector<std::string> args) const {
    RunRequest request;
    request.args = std::move(args);
    request.cwd = tmp_.path();
    request.unprivileged = true;
    return RunTool(request);
  }

  TempDir tmp_;
  const Target& target_ = Target::Get();
  const uint32_t sector_;
};

#define SKIP_WITHOUT_FAULTS()                                        \
  do {                                                               \
    if (!Target::Get().CanInjectFaults()) {                          \
      GTEST_SKIP() << "fault injection needs the native POSIX tool"; \
    }                                                                \
  } while (0)

}  // namespace e2e

#endif  // QUORV_TESTS_E2E_E2E_FIXTURE_H_
