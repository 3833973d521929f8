// The order in which the listing loop starts entries ahead of their turn,
// visits them in their turn, and drops those whose turn never came.
#include "tree/entry_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "test_files.h"
#include "working_folder.h"

namespace {

struct Event {
  char kind;  // 's'tart, 'v'isit, 'd'rop
  size_t slot;
  std::string name;
};

struct Recorded {
  std::vector<Event> events;
  ListingEnd end;
};

// Whether an entry left by a stop still had its check to come.
using Needed = bool (*)(const platform::DirectoryEntry&);

bool is_file(const platform::DirectoryEntry& entry) {
  return !entry.isDirectory;
}

// Lists the folder with `ahead` entries read before their turn; the visit
// of the entry numbered `stopAt` (0 for none) asks the run to stop.
Recorded list_folder(const std::string& folder, size_t ahead, size_t stopAt,
                     Needed needed = is_file) {
  Recorded recorded;
  std::map<size_t, std::string> started;  // by slot, while outstanding
  size_t visits = 0;
  const std::string search = folder + platform::separator() + "*.*";
  recorded.end = for_each_entry_ahead(
      search, platform::EntryDetail::kKindOnly, ahead,
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        recorded.events.push_back({'s', slot, entry.name});
        started[slot] = entry.name;
      },
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        recorded.events.push_back({'v', slot, entry.name});
        if (++visits == stopAt) g_stopRequest = StopRequest::kFirstProblem;
      },
      [&](size_t slot) {
        recorded.events.push_back({'d', slot, started[slot]});
      },
      needed);
  return recorded;
}

class EntryLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      name += ".txt";
      test_files::WriteFile((folder_.path() / name).string(), "x");
    }
  }
  void TearDown() override {
    g_stopRequest = StopRequest::kNone;
    g_entriesLeft = false;
  }

  static constexpr int kFiles = 9;
  WorkingFolder folder_;
};

// Each entry is started before its turn, visited in the order of the
// starts and in the slot it was started in, and no slot holds two entries
// at once; never more than `ahead` + 1 are outstanding.
TEST_F(EntryLoopTest, EntriesAreVisitedInTheOrderAndSlotTheyWereStarted) {
  for (size_t ahead : {size_t{0}, size_t{1}, size_t{3}, size_t{16}}) {
    SCOPED_TRACE(::testing::Message() << "ahead " << ahead);
    const Recorded run = list_folder(folder_.path().string(), ahead, 0);
    EXPECT_FALSE(run.end.unreadable);
    std::vector<std::string> starts;
    std::vector<std::string> visits;
    std::map<size_t, std::string> outstanding;
    for (const Event& event : run.events) {
      if (event.kind == 's') {
        EXPECT_EQ(outstanding.count(event.slot), 0u) << "slot reused early";
        outstanding[event.slot] = event.name;
        EXPECT_LE(outstanding.size(), ahead + 1);
        starts.push_back(event.name);
      } else {
        ASSERT_EQ(event.kind, 'v') << "nothing is dropped without a stop";
        ASSERT_EQ(outstanding.count(event.slot), 1u);
        EXPECT_EQ(outstanding[event.slot], event.name);
        outstanding.erase(event.slot);
        visits.push_back(event.name);
      }
    }
    EXPECT_TRUE(outstanding.empty());
    EXPECT_EQ(visits, starts);
    // "." and ".." come back as entries too; the files all do.
    size_t files = 0;
    for (const std::string& name : visits) files += name[0] == 'f';
    EXPECT_EQ(files, static_cast<size_t>(kFiles));
  }
}

// A stop asked for in a visit ends the turns at once: the entries started
// ahead are dropped, each once, and none of them is visited.
TEST_F(EntryLoopTest, AStopDropsWhatWasStartedAheadAndVisitsNoMore) {
  for (size_t ahead : {size_t{0}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(::testing::Message() << "ahead " << ahead);
    g_stopRequest = StopRequest::kNone;
    const size_t stopAt = 3;
    const Recorded run = list_folder(folder_.path().string(), ahead, stopAt);
    EXPECT_FALSE(run.end.unreadable);
    size_t visits = 0;
    size_t starts = 0;
    std::map<size_t, std::string> outstanding;
    bool dropping = false;
    for (const Event& event : run.events) {
      switch (event.kind) {
        case 's':
          EXPECT_FALSE(dropping);
          outstanding[event.slot] = event.name;
          ++starts;
          break;
        case 'v':
          EXPECT_FALSE(dropping) << "a visit after the stop";
          outstanding.erase(event.slot);
          ++visits;
          break;
        default:
          dropping = true;
          ASSERT_EQ(outstanding.count(event.slot), 1u) << "dropped twice";
          EXPECT_EQ(outstanding[event.slot], event.name);
          outstanding.erase(event.slot);
      }
    }
    EXPECT_EQ(visits, stopAt);
    EXPECT_TRUE(outstanding.empty());
    // The turn that stopped had already refilled the slots.
    EXPECT_EQ(starts, stopAt + ahead + 1);
  }
}

// A stop tells whether it left anything to check: files after the stopping
// one are, entries that need no check (here: every one) are not, and a stop
// at the last entry leaves nothing. Entries in hand and those not yet read
// count alike.
TEST_F(EntryLoopTest, AStopSaysWhetherItLeftEntriesToCheck) {
  const std::string folder = folder_.path().string();
  const Needed none = [](const platform::DirectoryEntry&) { return false; };
  for (size_t ahead : {size_t{0}, size_t{2}, size_t{16}}) {
    SCOPED_TRACE(::testing::Message() << "ahead " << ahead);
    const Recorded all = list_folder(folder, ahead, 0);
    size_t entries = 0;
    for (const Event& event : all.events) entries += event.kind == 'v';

    g_entriesLeft = false;
    list_folder(folder, ahead, 1);
    EXPECT_TRUE(g_entriesLeft) << "files came after the first entry";

    g_stopRequest = StopRequest::kNone;
    g_entriesLeft = false;
    list_folder(folder, ahead, 1, none);
    EXPECT_FALSE(g_entriesLeft);

    g_stopRequest = StopRequest::kNone;
    g_entriesLeft = false;
    list_folder(folder, ahead, entries);
    EXPECT_FALSE(g_entriesLeft) << "the stop came at the last entry";
    g_stopRequest = StopRequest::kNone;
  }
}

// A folder that cannot be listed is told apart from an empty one, with the
// code of the failure.
TEST_F(EntryLoopTest, AMissingFolderIsUnreadableWithItsCode) {
  const Recorded run = list_folder((folder_.path() / "absent").string(), 2, 0);
  EXPECT_TRUE(run.events.empty());
  EXPECT_TRUE(run.end.unreadable);
  // Not found, as file or as path by the system's own account.
  EXPECT_TRUE(run.end.error.code == platform::ErrorCode::kFileNotFound ||
              run.end.error.code == platform::ErrorCode::kPathNotFound)
      << platform::code_number(run.end.error.code);
}

}  // namespace
