// Time to find the next due routine (and to list what is due) among N routines, on a
// workspace file with the service's own schema and repository. Prints figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/routines.h"

using namespace morvex::service;
namespace routines = morvex::service::repo::routines;

namespace {

// Sorts its own copy and returns the element at size/2, the upper middle for an even count: the
// 2000 samples taken here give index 1000. It is only called with those 2000 samples, so v is
// never empty.
double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians, in microseconds, of the earliest_due lookup and of the due listing for one routine
// count.
struct Figures {
  double earliest_us, due_us;
};

// Builds a fresh workspace of n routines in one write, times 2000 pairs of reads on it, then
// closes and deletes it. The directory name holds n and the process id, so the two sizes and runs
// in parallel never share a file.
Figures measure(int n) {
  auto dir = std::filesystem::temp_directory_path() /
             ("morvex-bench-sched-" + std::to_string(n) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto db = Db::open((dir / "workspace.db").string());
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().c_str());
    std::exit(1);
  }
  // A fixed seed gives every run, and both sizes, the same spread of next-run times.
  std::mt19937_64 rng(42);
  // base is the "now" passed to due(); every next run is set at least 60 000 ms after it, so due()
  // finds nothing, as the printout says.
  const int64_t base = 1'800'000'000'000;
  db.value()->write([&](Conn& c) {
    for (int i = 0; i < n; ++i) {
      // Every tenth routine is paused, and the routines cycle over 50 bot ids.
      nlohmann::json r = {{"id", "rt_" + std::to_string(i)},
                          {"botId", "bot-" + std::to_string(i % 50)},
                          {"status", i % 10 == 0 ? "paused" : "active"},
                          {"title", "Routine"},
                          {"cron", "0 9 * * *"},
                          {"timezone", "UTC"},
                          {"trigger", {{"type", "cron"}, {"schedule", "0 9 * * *"}}}};
      // Spread over a week, all in the future.
      int64_t next = base + 60'000 + int64_t(rng() % (7ull * 86'400'000ull));
      routines::insert(c, r, next, "");
    }
    return true;
  });
  std::vector<double> earliest, due;
  // Each round takes three clock readings, so the two lookups are timed separately, each in its
  // own read.
  for (int k = 0; k < 2000; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    std::optional<int64_t> at;
    db.value()->read([&](Conn& c) { at = routines::earliest_due(c); });
    auto t1 = std::chrono::steady_clock::now();
    std::vector<routines::Due> d;
    db.value()->read([&](Conn& c) { d = routines::due(c, base, 500); });
    auto t2 = std::chrono::steady_clock::now();
    earliest.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    due.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  // The database is closed before its directory is removed.
  db.value().reset();
  std::filesystem::remove_all(dir);
  return {median_us(earliest), median_us(due)};
}

}  // namespace

int main() {
  auto small = measure(100);
  auto large = measure(100'000);
  std::printf("next due routine, median of 2000 lookups:\n");
  std::printf("  100 routines:      %.1f us\n", small.earliest_us);
  std::printf("  100,000 routines:  %.1f us\n", large.earliest_us);
  // Divides the 100,000-routine median by the 100-routine median: 12 us against 8 us prints 1.50.
  std::printf("  ratio:             %.2f (goal: at most 2)\n", large.earliest_us / small.earliest_us);
  std::printf("routines due now (none), median:\n");
  std::printf("  100 routines:      %.1f us\n", small.due_us);
  std::printf("  100,000 routines:  %.1f us\n", large.due_us);
  std::printf("  ratio:             %.2f\n", large.due_us / small.due_us);
  return 0;
}
