/*
 * Applies the run's settings to one file at a time; only the stop rule writes shared state,
 * setting g_stopRequest and never clearing it.
 */
#include "tree/file_outcome.h"

#include "quorv/records.h"

void apply_stop_rule(FileOutcome outcome) {
  if (outcome == FileOutcome::kFailed && g_settings.stopOnErrors) {
    g_stopRequest = StopRequest::kFirstProblem;
  }
}

bool in_size_window(uint64_t size) {
  if (g_settings.minSize != 0 && size < g_settings.minSize) return false;
  if (g_settings.maxSize != 0 && size > g_settings.maxSize) return false;
  return true;
}

uint32_t request_unit_of_tree(int tree) {
  if (!g_settings.noBuffering) return 0;
  return tree == 0 ? g_trees.sectorSize1 : g_trees.sectorSize2;
}

uint64_t allocated_size(uint64_t size) {
  const uint64_t sector = g_trees.sectorSize1;
  // With 512-byte sectors, 513 becomes 1024 and 0 stays 0.
  return (size + sector - 1) / sector * sector;
}
