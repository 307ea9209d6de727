#include "testing/secret_items.hpp"

#include <sys/wait.h>

#include <chrono>

#include "testing/child_process.hpp"

namespace orvex::testing {

std::int64_t countSecretItems(const std::string& service, const std::string& account) {
  // The Secret Service's own search, asked over the session bus by gdbus: items of any schema,
  // locked or not. A program of its own keeps libsecret's process-wide state out of the tests.
  ChildProcess gdbus({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                      "--object-path", "/org/freedesktop/secrets", "--method",
                      "org.freedesktop.Secret.Service.SearchItems",
                      "{'service': '" + service + "', 'account': '" + account + "'}"});
  gdbus.closeInput();
  std::string reply;
  while (auto some = gdbus.readSome(std::chrono::seconds(10))) {
    if (some->empty()) return -1;
    reply.append(some->begin(), some->end());
  }
  const auto status = gdbus.wait(std::chrono::seconds(10));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return -1;
  // The reply is two lists of object paths, e.g. ([objectpath '/org/…/1'], @ao []).
  std::int64_t count = 0;
  for (std::size_t at = reply.find("'/"); at != std::string::npos; at = reply.find("'/", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace orvex::testing
