// orvex-safari-host: stands in for Safari's extension host so that the handler library can be
// driven from a shell or a test. Reads all of standard input; a JSON object there is the message
// the extension sends, anything else (nothing included) means a request without a message.
// Prints the reply object as one line of compact JSON and exits 0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/bounded_json.hpp"
#include "safari-extension/orvex_safari_extension.h"

namespace {

std::string readAll(int fd) {
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return data;
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main() {
  using Json = nlohmann::json;
  const std::string input = readAll(STDIN_FILENO);
  Json message = orvex::platform::parseBoundedJSON(input);
  Json userInfo = Json::object();
  if (message.is_object()) userInfo["message"] = std::move(message);
  Json item = Json::object();
  item["userInfo"] = std::move(userInfo);
  const std::string request = Json::array({item}).dump();

  std::string returned;
  orvex_safari_begin_request(
      request.data(), request.size(),
      [](void* context, const char* items, size_t length) {
        static_cast<std::string*>(context)->assign(items, length);
      },
      &returned);

  Json items = orvex::platform::parseBoundedJSON(returned);
  if (!items.is_array() || items.empty() || !items[0].is_object() ||
      !items[0].contains("userInfo") || !items[0]["userInfo"].contains("message")) {
    std::fprintf(stderr, "orvex-safari-host: the handler returned no reply\n");
    return 1;
  }
  const std::string line = items[0]["userInfo"]["message"].dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
