/*
 * Tests for SafariWebExtensionHandler that drive it through ExtensionContext requests against a
 * private "group" folder, then check the reply, what the folder holds afterwards, file modes, the
 * log entries captured, and the session-bus signal. The fixture creates the folder with owner-only
 * permissions, and its handler's lookup returns that folder. Small helpers read, write and list
 * files, so each test compares whole folder listings and file contents. The last test starts its
 * own dbus-daemon and a GDBus listener on a main context of its own. It checks that exactly one
 * signal is posted per stored message, and only once the inbox file exists.
 */
#include "safari-extension/safari_web_extension_handler.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bounded_json.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/notify.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A missing or unreadable file yields the marker "<unreadable>", which no test expects, so the
// comparison fails and shows that marker instead of throwing.
std::string readText(const fs::path& path) {
  auto bytes = platform::readFile(path);
  return bytes ? std::string(asText(*bytes)) : "<unreadable>";
}

void writeText(const fs::path& path, std::string_view text) {
  platform::writeFileAtomically(path, asBytes(text), 0600);
}

// Sorted, so results compare with Texts literals regardless of directory order. The error_code
// overload leaves the iterator at its end on failure, so a folder that does not exist yet (such as
// inbox() before any delivery) lists as empty.
std::vector<std::string> entryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask keeps only the permission bits and drops the file-type bits, so a 0600 file compares
// equal to 0600u. A failed stat gives 0, which fails any mode check.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Counted the same way as the handler's millisecondsSince1970, so readings taken before and after
// a request bracket the stamp in the inbox file name.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The texts of the captured entries, each checked to be an info entry of the handler's log.
std::vector<std::string> logTexts(const platform::ScopedLogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& entry : capture.entries()) {
    EXPECT_EQ(entry.subsystem, "dev.orvex.mac.safari");
    EXPECT_EQ(entry.category, "native");
    EXPECT_EQ(entry.level, platform::LogLevel::info);
    texts.push_back(entry.message);
  }
  return texts;
}

using Texts = std::vector<std::string>;

class SafariHandlerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh "group" folder inside its own TempDir; owner_all is mode 0700.
  void SetUp() override {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
  }

  // Sends `items` as a request and returns the reply, checking that exactly one item came back.
  Json sendItems(Json items) {
    ExtensionContext context(std::move(items));
    handler.beginRequest(context);
    const auto& returned = context.returnedItems();
    // EXPECT rather than ASSERT, so a wrong item count is reported and the caller still gets a
    // reply to compare; that reply is a null Json when nothing came back.
    EXPECT_TRUE(returned && returned->is_array() && returned->size() == 1);
    return returned ? ExtensionContext::firstMessage(*returned).value_or(Json()) : Json();
  }
  Json send(const Json& message) {
    return sendItems(Json::array({ExtensionContext::messageItem(message)}));
  }

  fs::path inbox() const { return folder / "safari-inbox"; }
  fs::path outbox() const { return folder / "safari-outbox.json"; }

  testing::TempDir temp;
  // Members are initialised in declaration order: temp, then folder, then handler. The handler's
  // lambda captures this and reads folder at each lookup.
  fs::path folder = temp / "group";
  SafariWebExtensionHandler handler{[this] { return std::optional(folder); }};
};

// Both types log where and message joined by spaces, and neither creates anything in the folder.
TEST_F(SafariHandlerTest, StartedAndErrorAreAcknowledgedAndOnlyLogged) {
  for (const char* type : {"started", "error"}) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(send({{"type", type}, {"where", "popup"}, {"message", "boom"}}),
              Json({{"ok", true}}));
    EXPECT_EQ(logTexts(log), Texts{std::string("from Safari: ") + type + " popup boom"});
  }
  EXPECT_EQ(entryNames(folder), Texts{});
}

// None of these requests carries an object message, so the handler substitutes {} with type "?".
// That type is not started, error or poll, so {} is delivered. Its dump "{}" is 2 bytes, and the
// empty where and message leave two trailing spaces in the first log line.
TEST_F(SafariHandlerTest, RequestsWithoutAMessageForwardTheEmptyObject) {
  const Json requests[] = {
      Json::array(),
      "not a list of items",
      Json::array({"not an extension item"}),
      Json::array({Json::object()}),
      Json::array({{{"userInfo", "not a map"}}}),
      Json::array({{{"userInfo", Json::object()}}}),
      Json::array({ExtensionContext::messageItem(Json::array({1}))}),
      Json::array({ExtensionContext::messageItem("poll")}),
  };
  // The inbox is never cleared between iterations, so each request adds one file: 1, 2, … 8.
  std::size_t expectedFiles = 0;
  for (const Json& items : requests) {
    SCOPED_TRACE(items.dump());
    platform::ScopedLogCapture log;
    EXPECT_EQ(sendItems(items), Json({{"ok", true}}));
    EXPECT_EQ(logTexts(log), (Texts{"from Safari: ?  ", "? handed to the app, 2 bytes"}));
    auto files = entryNames(inbox());
    ASSERT_EQ(files.size(), ++expectedFiles);
    for (const auto& name : files) EXPECT_EQ(readText(inbox() / name), "{}");
  }
}

TEST_F(SafariHandlerTest, ForwardsAnyOtherMessageAsOneFileNamedByTimeAndUUID) {
  // The UTF-8 key, the float 2.5 and the nested null are all representable values, so the whole
  // message is stored.
  const Json message = {{"type", "log"},
                        {"where", "page"},
                        {"message", "hi"},
                        {"entries", Json::array({1, {{"a", nullptr}}})},
                        {"caf\xC3\xA9", 2.5}};
  platform::ScopedLogCapture log;
  const auto before = nowMs();
  EXPECT_EQ(send(message), Json({{"ok", true}}));
  const auto after = nowMs();

  const auto files = entryNames(inbox());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left beside it
  std::smatch parts;
  // The capture group holds the millisecond stamp. The rest is an upper-case version-4 UUID: the
  // third group starts with 4 and the fourth with 8, 9, A or B.
  const std::regex pattern(
      R"(^([0-9]+)-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.json$)");
  ASSERT_TRUE(std::regex_match(files[0], parts, pattern)) << files[0];
  const auto stamp = std::stoll(parts[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  const fs::path file = inbox() / files[0];
  const std::string written = readText(file);
  // The stored file holds exactly the compact dump, with no added newline.
  EXPECT_EQ(written, message.dump());
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(inbox()), 0700u);
  EXPECT_EQ(logTexts(log),
            (Texts{"from Safari: log page hi",
                   "log handed to the app, " + std::to_string(written.size()) + " bytes"}));

  // A message whose members are not text is forwarded all the same, logged as "?".
  log.clear();
  // Type 5 is not text, so it logs as "?", and where true logs as empty. The message is still an
  // object of representable values, so it is stored.
  const Json untyped = {{"type", 5}, {"where", true}};
  EXPECT_EQ(send(untyped), Json({{"ok", true}}));
  EXPECT_EQ(logTexts(log),
            (Texts{"from Safari: ?  ",
                   "? handed to the app, " + std::to_string(untyped.dump().size()) + " bytes"}));
  EXPECT_EQ(entryNames(inbox()).size(), 2u);
}

TEST_F(SafariHandlerTest, PollHandsEachOutboxOverOnceAndRecordsTheVersion) {
  const Json commands =
      Json::parse(R"([{"type":"start","id":"a","at":1},{"type":"stop","id":"b"}])");
  writeText(outbox(), commands.dump());

  platform::ScopedLogCapture log;
  EXPECT_EQ(send({{"type", "poll"}, {"version", "1.4"}}), Json({{"commands", commands}}));
  EXPECT_EQ(logTexts(log), (Texts{"poll from Safari", "handing 2 commands to Safari"}));
  // The private taken file was unlinked after reading, so only the version file remains; a poll
  // never logs a "from Safari" line.
  EXPECT_EQ(entryNames(folder), Texts{"safari-seen"});  // outbox gone, nothing left behind
  EXPECT_EQ(readText(folder / "safari-seen"), "1.4");
  EXPECT_EQ(modeOf(folder / "safari-seen"), 0600u);

  log.clear();
  // No outbox now, so the rename fails and the reply is empty with no "handing" line. The missing
  // version is written as empty text.
  EXPECT_EQ(send({{"type", "poll"}}), Json({{"commands", Json::array()}}));
  EXPECT_EQ(logTexts(log), Texts{"poll from Safari"});
  EXPECT_EQ(readText(folder / "safari-seen"), "");

  // A version that is not text is written as empty text too.
  EXPECT_EQ(send({{"type", "poll"}, {"version", 3}}), Json({{"commands", Json::array()}}));
  EXPECT_EQ(readText(folder / "safari-seen"), "");
}

TEST_F(SafariHandlerTest, PollLeavesAnOutboxItCannotUseWhereItWas) {
  // Each content either fails to parse (truncated, empty, or invalid UTF-8) or parses to something
  // other than an array. Each is moved back under the outbox name, and safari-seen appears because
  // the poll still records the version.
  const char* contents[] = {R"({"type":"start"})", "[1,", "5", "", "\"text\"", "[\xFF]"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    writeText(outbox(), content);
    platform::ScopedLogCapture log;
    EXPECT_EQ(send({{"type", "poll"}}), Json({{"commands", Json::array()}}));
    EXPECT_EQ(logTexts(log), Texts{"poll from Safari"});
    EXPECT_EQ(readText(outbox()), content);
    EXPECT_EQ(entryNames(folder), (Texts{"safari-outbox.json", "safari-seen"}));
  }

  // Unreadable: something that is not a file stands there.
  fs::remove(outbox());
  // The rename moves the directory as well. Reading it yields no bytes, so it is renamed back
  // unchanged.
  fs::create_directory(outbox());
  EXPECT_EQ(send({{"type", "poll"}}), Json({{"commands", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(outbox()));
  EXPECT_EQ(entryNames(folder), (Texts{"safari-outbox.json", "safari-seen"}));
}

// Another program can put anything at the outbox's name. Whatever it is, the poll answers at
// once with no commands, and the outbox stays exactly as it was for the application to see.
TEST_F(SafariHandlerTest, PollRefusesHostileOutboxesAndLeavesThemInPlace) {
  const fs::path elsewhere = temp / "commands.json";
  writeText(elsewhere, R"([{"type":"start","id":"a","at":1}])");
  // Two million bytes of nesting, well past what the handler's parse accepts, yet far below the
  // size limit.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::file_type type;
  };
  const Case cases[] = {
      {"nested a million levels deep", [&] { writeText(outbox(), deep); }, fs::file_type::regular},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(outbox().c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"a sparse file of 100 GiB",
       [&] {
         // A short valid array is written first; resize_file then extends it with zero bytes, so
         // it is past maxOutboxBytes while its text starts as an array.
         writeText(outbox(), "[]");
         fs::resize_file(outbox(), std::uintmax_t{100} << 30);
       },
       fs::file_type::regular},
      {"one byte over the size limit",
       [&] {
         writeText(outbox(), "[]");
         // 16 MiB + 1 = 16777217 bytes: the smallest size the handler refuses.
         fs::resize_file(outbox(), SafariWebExtensionHandler::maxOutboxBytes + 1);
       },
       fs::file_type::regular},
      {"a symbolic link to commands", [&] { fs::create_symlink(elsewhere, outbox()); },
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fs::remove deletes a pipe or link itself, never the link's target, so elsewhere survives
    // every case.
    fs::remove(outbox());
    c.make();
    // symlink_status does not follow a link, so only a real regular file is sized. The size is
    // compared after the poll to prove the file came back unchanged.
    const auto size =
        fs::symlink_status(outbox()).type() == fs::file_type::regular ? fs::file_size(outbox()) : 0;
    platform::ScopedLogCapture log;
    EXPECT_EQ(send({{"type", "poll"}}), Json({{"commands", Json::array()}}));
    EXPECT_EQ(logTexts(log), Texts{"poll from Safari"});
    // The link itself must be back at the outbox name, not replaced by a copy of its target.
    EXPECT_EQ(fs::symlink_status(outbox()).type(), c.type);
    if (c.type == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(outbox()), size);
    }
    EXPECT_EQ(entryNames(folder), (Texts{"safari-outbox.json", "safari-seen"}));
  }
  // The link's target was never consumed.
  EXPECT_EQ(readText(elsewhere), R"([{"type":"start","id":"a","at":1}])");
  // The deepest outbox that is accepted is handed over whole.
  const std::string deepest =
      std::string(platform::maxJSONDepth, '[') + std::string(platform::maxJSONDepth, ']');
  fs::remove(outbox());
  writeText(outbox(), deepest);
  // Empty nested arrays dump compactly with no spaces, so the handed-over commands reproduce the
  // file text exactly.
  EXPECT_EQ(send({{"type", "poll"}})["commands"].dump(), deepest);
  EXPECT_FALSE(fs::exists(outbox()));
}

TEST_F(SafariHandlerTest, AHandlerThatThrowsStillAnswersAsAFailedRequest) {
  // The lookup throws, so the exception leaves takeOutbox (poll) or deliverToApp (log, after the
  // dump succeeds) and reaches beginRequest's outer catch.
  SafariWebExtensionHandler throwing{
      []() -> std::optional<fs::path> { throw std::runtime_error("no folder lookup today"); }};
  struct Case {
    Json message;
    Json reply;
  };
  const Case cases[] = {
      {{{"type", "poll"}}, {{"commands", Json::array()}}},
      {{{"type", "log"}}, {{"ok", false}}},
  };
  for (const Case& c : cases) {
    platform::ScopedLogCapture log;
    ExtensionContext context(Json::array({ExtensionContext::messageItem(c.message)}));
    throwing.beginRequest(context);
    ASSERT_TRUE(context.returnedItems());
    EXPECT_EQ(ExtensionContext::firstMessage(*context.returnedItems()), c.reply);
    const std::string type = c.message["type"];
    // back(): for "log" the first entry is the "from Safari" line, and the failure line comes
    // last.
    EXPECT_EQ(logTexts(log).back(), "request of type " + type + " failed");
  }
}

TEST_F(SafariHandlerTest, FailedWritesAnswerFalseOrAreIgnored) {
  // A file at the inbox name: createDirectories fails and is swallowed, then the atomic write
  // fails and yields false. No "handed" line is logged and no notification is posted.
  writeText(inbox(), "a file where the inbox folder belongs");
  platform::ScopedLogCapture log;
  EXPECT_EQ(send({{"type", "log"}}), Json({{"ok", false}}));
  EXPECT_EQ(logTexts(log), Texts{"from Safari: log  "});

  // A non-empty directory at the version file's name makes that write fail. The inner catch-all
  // ignores it, so the commands are still handed over and the outbox is gone.
  fs::create_directories(folder / "safari-seen" / "in-the-way");
  writeText(outbox(), "[1]");
  EXPECT_EQ(send({{"type", "poll"}, {"version", "2"}}), Json({{"commands", Json::array({1})}}));
  EXPECT_FALSE(fs::exists(outbox()));
}

// NaN and infinity fail the representable check, and binary fails it too. The invalid UTF-8 value
// and key make dump throw, so deliverToApp returns false.
TEST_F(SafariHandlerTest, MessagesThatAreNotPlainJSONAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Json messages[] = {
      {{"type", "log"}, {"v", nan}},
      {{"type", "log"}, {"v", Json::array({inf})}},
      {{"type", "log"}, {"v", "\xFF"}},
      {{"type", "log"}, {"\xFE", 1}},
      {{"type", "log"}, {"v", Json::binary({1, 2})}},
  };
  for (const Json& message : messages) {
    EXPECT_EQ(send(message), Json({{"ok", false}}));
    EXPECT_FALSE(handler.deliverToApp(message));
  }
  // An array is not an object, so it is refused before anything is written. No case ever reaches
  // createDirectories, so the inbox never exists.
  EXPECT_FALSE(handler.deliverToApp(Json::array()));
  EXPECT_FALSE(fs::exists(inbox()));
}

TEST(SafariHandlerWithoutFolder, AnswersWithoutTouchingAnything) {
  // The lookup returns no folder. A poll gives [] and skips the version write, "log" and the
  // untyped {} both fail delivery, and "started" needs no folder.
  SafariWebExtensionHandler handler([] { return std::optional<fs::path>(); });
  struct Case {
    Json message;
    Json reply;
  };
  const Case cases[] = {
      {{{"type", "poll"}, {"version", "1"}}, {{"commands", Json::array()}}},
      {{{"type", "log"}}, {{"ok", false}}},
      {Json::object(), {{"ok", false}}},
      {{{"type", "started"}}, {{"ok", true}}},
  };
  for (const Case& c : cases) {
    ExtensionContext context(Json::array({ExtensionContext::messageItem(c.message)}));
    handler.beginRequest(context);
    ASSERT_TRUE(context.returnedItems());
    EXPECT_EQ(ExtensionContext::firstMessage(*context.returnedItems()), c.reply);
  }
}

// A session bus of the test's own. The bus of the test run is shared by every test that runs
// at the same time, and their notifications look exactly like ours, so this test starts its own
// bus daemon and points the process's session-bus address at it for its lifetime. Set before the
// test touches the bus, while no other thread reads the environment.
class PrivateSessionBus {
 public:
  // --print-address=1 makes the daemon write its address as one line on stdout. That line is read
  // in 1 s chunks for up to 10 s. If the daemon cannot be spawned or no full line arrives,
  // running_ stays false and the environment is left as it was.
  PrivateSessionBus() {
    try {
      daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                               "--print-address=1",
                                               "--address=unix:dir=" + folder_.path().string()});
    } catch (const std::system_error&) {
      return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto chunk = daemon_->readSome(1s);
      if (!chunk) break;
      line.append(asText(*chunk));
    }
    if (line.find('\n') == std::string::npos) return;
    line.resize(line.find('\n'));
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    running_ = true;
  }
  // Only an address this object set is restored, either to the earlier value or to unset.
  ~PrivateSessionBus() {
    if (!running_) return;
    if (previous_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool running() const { return running_; }

 private:
  // Declared before daemon_, so the socket folder exists when the daemon is started and is
  // destroyed after daemon_.
  testing::TempDir folder_;
  std::optional<testing::ChildProcess> daemon_;
  std::optional<std::string> previous_;
  bool running_ = false;
};

// Listens on the session bus on a connection of its own, as the application would, and runs the
// signal callbacks on a main context of its own.
class BusListener {
 public:
  struct Signal {
    std::string interface;
    std::string member;
    std::string path;
    std::string signature;
    std::size_t inboxFiles;  // files in the inbox when the signal arrived
  };

  // The session address comes from the environment, so a PrivateSessionBus must be constructed
  // first. Making context_ the thread default while connecting and subscribing ties the signal
  // callbacks to context_, which waitUntil alone iterates.
  explicit BusListener(std::function<std::size_t()> probe)
      : probe_(std::move(probe)), context_(g_main_context_new()) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ != nullptr) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
      // With no sender, interface, member, path or argument filters, every signal broadcast on the
      // bus is recorded.
      subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &BusListener::onSignal, this, nullptr);
      // Once a call made after subscribing returns, the bus has our match rule.
      GVariant* id = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (id != nullptr) {
        g_variant_unref(id);
      } else {
        // With no reply to GetId, the match rule may not be in place, so the listener reports
        // itself as not connected.
        g_clear_object(&connection_);
      }
    }
    g_main_context_pop_thread_default(context_);
  }

  ~BusListener() {
    if (connection_ != nullptr) {
      g_dbus_connection_signal_unsubscribe(connection_, subscription_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    // Pending sources left on the context are dispatched before it is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }

  bool connected() const { return connection_ != nullptr; }

  // Dispatches arriving signals until `done` holds; false when `timeout` passes first.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A one-shot timer bounds the blocking iteration at the time left. It is destroyed each
      // round so timers do not pile up on the context; each signal dispatched here runs onSignal
      // on this thread.
      GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
      g_source_set_callback(
          timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    return true;
  }

  std::vector<Signal> from(std::string_view interface) const {
    std::vector<Signal> found;
    for (const auto& signal : signals_) {
      if (signal.interface == interface) found.push_back(signal);
    }
    return found;
  }

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer self) {
    auto* listener = static_cast<BusListener*>(self);
    // probe_ runs when the callback is dispatched, recording how many inbox files existed at that
    // moment.
    listener->signals_.push_back({interface, member, path,
                                  parameters ? g_variant_get_type_string(parameters) : "",
                                  listener->probe_()});
  }

  std::function<std::size_t()> probe_;
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::vector<Signal> signals_;
};

TEST_F(SafariHandlerTest, AnnouncesEachInboxFileOnTheSessionBusOnlyAfterWritingIt) {
  // The bus is declared before the listener, so the listener connects to this test's private
  // daemon.
  PrivateSessionBus bus;
  BusListener listener([this] { return entryNames(inbox()).size(); });
  if (!bus.running() || !listener.connected()) {
    const char* ci = std::getenv("CI");
    // Under CI a missing bus fails the test; elsewhere it is skipped.
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "no session bus under CI";
    GTEST_SKIP() << "no session bus: dbus-daemon could not be started";
  }

  // Nothing is announced for the extension's own reports or for a message that was not stored.
  EXPECT_EQ(send({{"type", "started"}}), Json({{"ok", true}}));
  EXPECT_EQ(send({{"type", "error"}}), Json({{"ok", true}}));
  // The blocked inbox makes delivery fail, so no signal may follow; the file is then removed so
  // the next delivery can create the directory.
  writeText(inbox(), "a file where the inbox folder belongs");
  EXPECT_EQ(send({{"type", "log"}}), Json({{"ok", false}}));
  fs::remove(inbox());

  // The request runs beside the listener, so the listener looks at the inbox while the handler
  // may still be busy.
  const Json message = {{"type", "log"}, {"n", 1}};
  Json reply;
  // reply is written on the request thread and read only after join.
  std::thread request([&] { reply = send(message); });
  const bool arrived =
      listener.waitUntil([&] { return !listener.from("dev.orvex.mac.safari").empty(); }, 10s);
  request.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(reply, Json({{"ok", true}}));

  // A later post is a fence: once it is in, every earlier one that was made is in as well.
  platform::postNotification("dev.orvex.test.fence");
  ASSERT_TRUE(listener.waitUntil([&] { return !listener.from("dev.orvex.test").empty(); }, 10s));

  const auto signals = listener.from("dev.orvex.mac.safari");
  // Exactly one signal from the handler proves that started, error and the failed delivery posted
  // nothing.
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].member, "message");
  EXPECT_EQ(signals[0].path, "/dev/orvex/mac/safari");
  // "()" is the empty parameter tuple.
  EXPECT_EQ(signals[0].signature, "()");
  // The inbox file already existed when the signal was dispatched.
  EXPECT_EQ(signals[0].inboxFiles, 1u);
  const auto files = entryNames(inbox());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readText(inbox() / files[0]), message.dump());
}

}  // namespace
}  // namespace orvex
