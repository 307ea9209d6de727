#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "safari-extension/extension_context.hpp"

namespace orvex {

// The native side of the service's Safari web extension. It answers every message that the
// extension's scripts send to their native host, and meets the desktop application only through
// the folder that their application group shares:
// - "safari-outbox.json": an array of commands the application queued for the extension, handed
//   over at a poll and then removed;
// - "safari-inbox/": one file per message forwarded to the application, announced with the
//   notification "dev.orvex.mac.safari.message";
// - "safari-seen": the extension's version, rewritten at every poll.
// Keeps no state between requests and handles each one synchronously on the caller's thread.
// Entries go to the log with subsystem "dev.orvex.mac.safari", category "native", level info.
class SafariWebExtensionHandler {
 public:
  static constexpr std::string_view appGroupID = "ZQ4HW81NRX.dev.orvex.mac";
  static constexpr std::string_view outboxName = "safari-outbox.json";
  static constexpr std::string_view inboxName = "safari-inbox";
  static constexpr std::string_view seenName = "safari-seen";
  static constexpr std::string_view notificationName = "dev.orvex.mac.safari.message";
  // The largest outbox read; a larger one is left for the application as unreadable.
  static constexpr std::uintmax_t maxOutboxBytes = 16 * 1024 * 1024;

  // Finds the shared folder, or absent when there is none.
  using ContainerLookup = std::function<std::optional<std::filesystem::path>()>;

  // A handler on the group's own folder (platform::applicationGroupContainer(appGroupID)).
  SafariWebExtensionHandler();
  // A handler on the folder that `appGroupContainer` gives, for tests and other hosts.
  explicit SafariWebExtensionHandler(ContainerLookup appGroupContainer);

  // Answers one request. The message is the value under extensionMessageKey in the first input
  // item's user information when that is a JSON object, else the empty object; its "type" (text,
  // else "?") selects the reply, which goes back as the one returned item, under the same key:
  // - "started", "error": {"ok":true}, only logged;
  // - "poll": {"commands": takeOutbox()}, then the message's "version" text (empty when missing
  //   or not text) is written to "safari-seen" when the folder exists; a failed write is ignored;
  // - anything else: {"ok": deliverToApp(message)}.
  // Never fails: every request is completed, also when handling it throws (a poll then answers
  // {"commands":[]}, anything else {"ok":false}).
  void beginRequest(ExtensionContext& context) const;

  // The shared folder, or absent.
  std::optional<std::filesystem::path> appGroupContainer() const;

  // The commands queued in "safari-outbox.json", as a JSON array, taken so that each outbox is
  // handed over at most once: the file is first moved to a private name, then read and removed,
  // so an outbox that the application writes meanwhile stays for the next poll. Empty when there
  // is no folder or no outbox. An outbox that cannot be read, is not JSON or is not an array is
  // put back where it was, unless a newer one has arrived there meanwhile (which then wins), and
  // the result is empty. So is an outbox that is a symbolic link, not a regular file, larger than
  // maxOutboxBytes or nested deeper than platform::maxJSONDepth. The elements are returned as
  // they are.
  nlohmann::json takeOutbox() const;

  // Writes `message` (a JSON object) as compact JSON to a new file
  // "safari-inbox/<milliseconds since 1970>-<UUID>.json" (mode 0600) and posts the notification.
  // Returns false, posting nothing, when the message is not an object of JSON-representable values
  // (finite numbers, valid UTF-8 text), there is no folder, or the file cannot be written.
  bool deliverToApp(const nlohmann::json& message) const;

 private:
  ContainerLookup appGroupContainer_;
};

}  // namespace orvex
