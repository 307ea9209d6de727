// Discovery half of ElectronCapture: the target list over HTTP, the listening ports of a
// process, and the capture's logger.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/bridge/electron_capture.hpp"
#include "platform/bounded_json.hpp"
#include "platform/process_ports.hpp"

namespace orvex {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One GET on the loopback address; the body when the answer is an HTTP 200, else absent.
// Runs the transfer through a multi handle so that a stop request wakes it at once.
std::optional<std::string> getLoopback(const std::string& url, std::stop_token cancel) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::nullopt;
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http");
  // The endpoint is on this machine; a proxy from the environment must not be asked for it.
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      easy.get(), CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::chrono::milliseconds(ElectronCapture::targetsTimeout).count()));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);

  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return std::nullopt;
  std::stop_callback wake(cancel, [m = multi.get()] { curl_multi_wakeup(m); });
  int running = 1;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done) {
    if (cancel.stop_requested()) break;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi.get(), easy.get());
  if (!done || result != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return body;
}

}  // namespace

const platform::Logger& electronLog() {
  static const platform::Logger log("dev.orvex.mac", "electron");
  return log;
}

void from_json(const nlohmann::json& json, ElectronCapture::Target& target) {
  target.id = json.at("id").get<std::string>();
  target.type = json.at("type").get<std::string>();
  target.url = json.at("url").get<std::string>();
  auto address = json.find("webSocketDebuggerUrl");
  if (address == json.end() || address->is_null()) {
    target.webSocketDebuggerUrl.reset();
  } else {
    target.webSocketDebuggerUrl = address->get<std::string>();
  }
}

std::optional<std::vector<ElectronCapture::Target>> ElectronCapture::targets(
    std::int64_t port, std::stop_token cancel) {
  // Anything else would not name a port, and curl would quietly pick a default one.
  if (port < 1 || port > 65535) return std::nullopt;
  auto body = getLoopback("http://127.0.0.1:" + std::to_string(port) + "/json/list", cancel);
  if (!body) return std::nullopt;
  return pageTargets(*body);
}

std::optional<std::vector<ElectronCapture::Target>> ElectronCapture::pageTargets(
    std::string_view body) {
  auto list = platform::parseBoundedJSON(body);
  if (!list.is_array()) return std::nullopt;
  std::vector<Target> pages;
  for (const auto& entry : list) {
    Target target;
    try {
      from_json(entry, target);
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;  // one bad entry spoils the list
    }
    if ((target.type == "page" || target.type == "webview") && target.webSocketDebuggerUrl) {
      pages.push_back(std::move(target));
    }
  }
  return pages;
}

std::vector<std::int64_t> ElectronCapture::listeningPorts(std::int32_t pid) {
  auto ports = platform::listeningTcpPorts(pid);
  return std::vector<std::int64_t>(ports.begin(), ports.end());
}

}  // namespace orvex
