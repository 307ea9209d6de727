// Feeds arbitrary bytes to ReportLogs::parse: it must return without crashing, and whatever it
// reads must number its entries from 0 without gaps.
#include <cstdlib>

#include "kit/service/report_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto logs = orvex::ReportLogs::parse({data, size});
  if (!logs) return 0;
  for (std::size_t i = 0; i < logs->console.size(); ++i) {
    if (logs->console[i].id != static_cast<std::int64_t>(i)) std::abort();
  }
  for (std::size_t i = 0; i < logs->network.size(); ++i) {
    if (logs->network[i].id != static_cast<std::int64_t>(i)) std::abort();
  }
  for (const auto& [key, value] : logs->device) {
    if (value.empty()) std::abort();
  }
  return 0;
}
