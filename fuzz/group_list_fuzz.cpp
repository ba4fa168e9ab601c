// A recorded group list's text, read as the simulated board reads it.
//
// Invariants: a list read holds at least one group and no more than the text has lines; a block
// not received is 0 with error level 3, one received has level 0; the groups written back out in
// the list's own layout read back the same; a refusal names the list and a line the text has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sim/station_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = "rds.txt";
  std::string error;
  const auto groups = sim::ParseGroupList(text, path, error);
  if (!groups) {
    FUZZ_CHECK(error.rfind(path + ":", 0) == 0);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const size_t colon = error.find(':', path.size() + 1);
    if (colon != std::string::npos && error[path.size() + 1] != ' ') {
      FUZZ_CHECK(std::stoul(error.substr(path.size() + 1, colon - path.size() - 1)) <= lines);
    }
    return 0;
  }
  FUZZ_CHECK(!groups->empty());
  FUZZ_CHECK(groups->size() <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::string written;
  for (const sim::RdsGroup& g : *groups) {
    for (size_t b = 0; b < 4; ++b) {
      FUZZ_CHECK(g.errors[b] == 0 || g.errors[b] == sim::kBlockUncorrectable);
      if (g.errors[b] != 0) FUZZ_CHECK(g.blocks[b] == 0);
      char block[8];
      std::snprintf(block, sizeof block, "%04X", g.blocks[b]);
      written += g.errors[b] != 0 ? "----" : block;
      written += b < 3 ? ' ' : '\n';
    }
  }
  std::string again_error;
  const auto again = sim::ParseGroupList(written, path, again_error);
  FUZZ_CHECK(again && *again == *groups);
  return 0;
}
