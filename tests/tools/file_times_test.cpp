// The front-coded baseline answers every question as the map it was made from.
#include "workspace/file_times.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace velta {
namespace file_times_test {
namespace {

Date at(int64_t micros) { return Date(Date::duration(micros)); }

// Paths that share long prefixes, are prefixes of each other, differ in a byte above 0x7F (which
// sorts after every ASCII byte) or are long enough for a suffix length of two bytes, over several
// blocks, with times of every kind; and the probes around each of them that are not in the set.
std::map<std::string, Date> sample(size_t count) {
  std::map<std::string, Date> times;
  const std::string longName(300, 'x');
  for (size_t index = 0; times.size() < count; ++index) {
    const std::string folder = "src/module" + std::to_string(index % 7) + "/";
    for (std::string path : {folder + "f" + std::to_string(index), folder, folder + "f" + std::to_string(index) + "/deeper",
                             "\xff" + std::to_string(index), folder + longName + std::to_string(index)}) {
      // Whole seconds (what a scan gives), fractions, and times as far apart as they can be.
      const int64_t times_of[] = {int64_t(index) * 1'000'000, int64_t(index) * 1'000'003 - 5,
                                  std::numeric_limits<int64_t>::min() + int64_t(index),
                                  std::numeric_limits<int64_t>::max() - int64_t(index)};
      if (times.size() < count) times.emplace(path, at(times_of[(index + times.size()) % 4]));
    }
  }
  return times;
}

TEST(FileTimes, AnswersAsTheMapItWasMadeFrom) {
  for (size_t count : {0, 1, 2, 15, 16, 17, 33, 1000}) {
    SCOPED_TRACE(count);
    const std::map<std::string, Date> times = sample(count);
    const FileTimes kept(times);
    EXPECT_EQ(kept.size(), times.size());
    EXPECT_EQ(kept.empty(), times.empty());
    EXPECT_EQ(kept.toMap(), times);

    std::set<std::string> probes{"", "a", "src", "src/", "\xff", "\xff\xff", "zzz"};
    for (const auto& [path, date] : times) {
      probes.insert(path);
      probes.insert(path + "0");
      probes.insert(path + "/");
      probes.insert(path.substr(0, path.size() - 1));
      std::string after = path;
      after.back() = char(after.back() + 1);
      probes.insert(after);
    }
    for (const std::string& probe : probes) {
      auto expected = times.find(probe);
      const std::optional<Date> found = kept.find(probe);
      if (expected == times.end()) {
        EXPECT_FALSE(found) << probe;
      } else {
        EXPECT_EQ(found, expected->second) << probe;
      }
      EXPECT_EQ(kept.contains(probe), expected != times.end()) << probe;
    }
  }
}

}  // namespace
}  // namespace file_times_test
}  // namespace velta
