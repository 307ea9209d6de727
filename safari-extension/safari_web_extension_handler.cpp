#include "safari-extension/safari_web_extension_handler.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "platform/bounded_json.hpp"
#include "platform/files.hpp"
#include "platform/group_container.hpp"
#include "platform/log.hpp"
#include "platform/notify.hpp"
#include "platform/uuid.hpp"

namespace orvex {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const platform::Logger& nativeLog() {
  static const platform::Logger log("dev.orvex.mac.safari", "native");
  return log;
}

// The member `key` of `message` when it is text, else `fallback`.
std::string textMember(const Json& message, const char* key, const char* fallback) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// True when every value in `value` can be written as JSON text without change; text is checked
// when it is serialised.
bool representable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& element : value) {
        if (!representable(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::int64_t millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SafariWebExtensionHandler::SafariWebExtensionHandler()
    : SafariWebExtensionHandler([] { return platform::applicationGroupContainer(appGroupID); }) {}

SafariWebExtensionHandler::SafariWebExtensionHandler(ContainerLookup appGroupContainer)
    : appGroupContainer_(std::move(appGroupContainer)) {}

std::optional<fs::path> SafariWebExtensionHandler::appGroupContainer() const {
  return appGroupContainer_ ? appGroupContainer_() : std::nullopt;
}

void SafariWebExtensionHandler::beginRequest(ExtensionContext& context) const {
  Json message = ExtensionContext::firstMessage(context.inputItems()).value_or(Json::object());
  if (!message.is_object()) message = Json::object();
  const std::string type = textMember(message, "type", "?");

  if (type != "poll") {
    nativeLog().info("from Safari: " + type + " " + textMember(message, "where", "") + " " +
                     textMember(message, "message", ""));
  }

  Json reply;
  try {
    if (type == "started" || type == "error") {
      reply = {{"ok", true}};
    } else if (type == "poll") {
      nativeLog().info("poll from Safari");
      reply = {{"commands", takeOutbox()}};
      // The outbox is gone from disk now: nothing after this may cost the commands taken.
      try {
        if (auto folder = appGroupContainer()) {
          const std::string version = textMember(message, "version", "");
          platform::writeFileAtomically(*folder / seenName, asBytes(version), 0600);
        }
      } catch (...) {
        // The version is only a sign of life; the poll's answer does not depend on it.
      }
    } else {
      reply = {{"ok", deliverToApp(message)}};
    }
  } catch (...) {
    // Whatever went wrong (memory, a folder lookup that threw), Safari gets the answer of a
    // request that failed and the extension host keeps running.
    nativeLog().info("request of type " + type + " failed");
    reply = type == "poll" ? Json{{"commands", Json::array()}} : Json{{"ok", false}};
  }

  context.completeRequest(Json::array({ExtensionContext::messageItem(std::move(reply))}));
}

Json SafariWebExtensionHandler::takeOutbox() const {
  auto folder = appGroupContainer();
  if (!folder) return Json::array();
  const fs::path outbox = *folder / outboxName;
  // Moving the outbox away before reading it means a newer outbox that the application writes
  // while we read lands beside it instead of being deleted unseen with the one we took. The name
  // is new for every poll so that two handlers never read each other's taken file.
  const fs::path taken =
      *folder / ("." + std::string(outboxName) + "." + platform::randomUUIDString());
  if (::rename(outbox.c_str(), taken.c_str()) != 0) return Json::array();

  // The taken name is only ever a plain file we renamed: a link, a pipe or a file too large for
  // an outbox is refused like unreadable text, and put back the same way.
  auto bytes = platform::readInputFile(taken, maxOutboxBytes, platform::FinalLink::refuse);
  Json commands = bytes ? platform::parseBoundedJSON(*bytes) : Json(Json::value_t::discarded);
  if (commands.is_discarded() || !commands.is_array()) {
    // It stays for the application to see, unless a newer outbox has replaced it meanwhile, as
    // the newer one would have if we had never moved it.
    if (!platform::renameWithoutReplacing(taken, outbox)) {
      std::error_code ignored;
      fs::remove(taken, ignored);
    }
    return Json::array();
  }
  ::unlink(taken.c_str());
  nativeLog().info("handing " + std::to_string(commands.size()) + " commands to Safari");
  return commands;
}

bool SafariWebExtensionHandler::deliverToApp(const Json& message) const {
  if (!message.is_object() || !representable(message)) return false;
  std::string text;
  try {
    text = message.dump();
  } catch (const Json::exception&) {
    return false;  // text that is not valid UTF-8
  }
  auto folder = appGroupContainer();
  if (!folder) return false;

  const fs::path inbox = *folder / inboxName;
  try {
    platform::createDirectories(inbox, 0700);
  } catch (const fs::filesystem_error&) {
    // The write below fails and says so.
  }
  const std::string name =
      std::to_string(millisecondsSince1970()) + "-" + platform::randomUUIDString() + ".json";
  try {
    platform::writeFileAtomically(inbox / name, asBytes(text), 0600);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  platform::postNotification(notificationName);
  nativeLog().info(textMember(message, "type", "?") + " handed to the app, " +
                   std::to_string(text.size()) + " bytes");
  return true;
}

}  // namespace orvex
