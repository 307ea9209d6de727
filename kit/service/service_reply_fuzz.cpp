// The service's reply bodies through the decoders the client uses on them. The first byte picks
// the endpoint's decoder, the rest is the body. A decoder may refuse a body only with its own
// decoding errors; anything else escaping (or a memory fault) is a failure.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "OrvexCore/json_decoding.hpp"
#include "kit/drafts/created_recording.hpp"
#include "kit/service/api_client.hpp"
#include "kit/service/folder_info.hpp"
#include "kit/service/in_app_card.hpp"
#include "kit/service/me.hpp"
#include "kit/service/push_state.hpp"
#include "kit/service/recording_link.hpp"
#include "kit/service/recording_page.hpp"
#include "kit/service/report_destinations.hpp"
#include "kit/service/report_detail.hpp"
#include "kit/service/workspace_info.hpp"
#include "platform/bounded_json.hpp"

namespace {

using nlohmann::json;

template <class T>
void decode(const json& body) {
  try {
    (void)body.get<T>();
  } catch (const orvex::DecodingError&) {
  } catch (const json::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  const std::uint8_t which = data[0] % 12;
  if (which == 8) {
    // Error replies: the detail is read from any body.
    (void)APIClient::detail(body);
    (void)APIClient::error(400 + data[0] % 200, body);
    return 0;
  }
  // Read as the client reads replies.
  json parsed = platform::parseBoundedJSON(body);
  if (parsed.is_discarded()) return 0;
  // The listings are renamed from snake_case first, as the client does.
  json renamed;
  if ((which >= 1 && which <= 6) || which == 9) {
    try {
      renamed = convertFromSnakeCase(parsed);
    } catch (const json::exception&) {
      return 0;
    }
  }
  switch (which) {
    case 0:
      decode<Me>(parsed);
      break;
    case 1:
      decode<std::vector<WorkspaceInfo>>(renamed);
      break;
    case 2:
      decode<std::vector<FolderInfo>>(renamed);
      break;
    case 3:
      decode<RecordingPage>(renamed);
      break;
    case 4:
      decode<std::vector<RecordingLink>>(renamed);
      break;
    case 5:
      decode<ReportDestinations>(renamed);
      break;
    case 6:
      try {
        (void)CreatedRecording::decode(renamed);
      } catch (const DecodingError&) {
      } catch (const json::exception&) {
      }
      break;
    case 7:
      decode<APIClient::Reply>(parsed);
      break;
    case 9:
      decode<ReportDetail>(renamed);
      break;
    case 10:
      decode<PushState>(parsed);
      break;
    case 11:
      decode<std::vector<InAppCard>>(parsed);
      break;
  }
  return 0;
}
