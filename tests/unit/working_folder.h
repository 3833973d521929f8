// A scratch folder that is the working directory for the length of one test.
// Its name comes from the test's own name, so that a death-test child which
// runs the test again from the start (as on Windows) works in the same place
// as the parent that later looks at what the child left there.
#ifndef QUORV_TESTS_UNIT_WORKING_FOLDER_H_
#define QUORV_TESTS_UNIT_WORKING_FOLDER_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

class WorkingFolder {
 public:
  WorkingFolder() {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quorv-unit-") + test->test_suite_name() +
                       "-" + test->name();
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    previous_ = std::filesystem::current_path();
    path_ = std::filesystem::temp_directory_path() / name;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A fresh, empty subfolder made the working directory, for one table row.
  void enter_fresh(const std::string& subfolder) {
    const std::filesystem::path place = path_ / subfolder;
    std::error_code ignored;
    std::filesystem::remove_all(place, ignored);
    std::filesystem::create_directories(place);
    std::filesystem::current_path(place);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Read in text mode, as the log file is written.
inline std::optional<std::string> read_text_file(
    const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

#endif  // QUORV_TESTS_UNIT_WORKING_FOLDER_H_
