// UTC times read back from records (an approval's expiry). Invariants:
//  - reading never crashes, and accepts only the service's own shape
//    ("YYYY-MM-DDTHH:MM:SS[.fraction]Z");
//  - a time the service writes (iso_time) reads back to the same millisecond.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ids.h"
#include "core/utc_time.h"

using namespace morvex::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto at = parse_utc(input);
  if (at && (input.size() < 20 || input.back() != 'Z' || input[10] != 'T')) std::abort();
  // The input's first bytes as an instant between 1970 and 2100.
  int64_t ms = 0;
  std::memcpy(&ms, data, size < sizeof ms ? size : sizeof ms);
  ms = static_cast<int64_t>(static_cast<uint64_t>(ms) % 4102444800000ULL);
  auto back = parse_utc(iso_time(ms));
  if (!back || *back != ms) std::abort();
  return 0;
}
