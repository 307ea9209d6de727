#include "kit/bridge/native_message_reader.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/bridge/native_message.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {
namespace {

using platform::UniqueFd;

// Writes `bytes` in the pieces given by `cuts` (offsets) through a socket pair, reading after each
// piece, then ends the input; returns every message taken, in order.
std::vector<std::string> readInPieces(const Bytes& bytes, const std::vector<std::size_t>& cuts,
                                      bool& endedAbsent) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd writer(pair[0]), reader(pair[1]);
  NativeMessageReader frames;
  std::vector<std::string> got;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (std::size_t to : ends) {
    if (to <= from) continue;
    EXPECT_EQ(::write(writer.get(), bytes.data() + from, to - from),
              static_cast<ssize_t>(to - from));
    // One piece may take several reads when it is larger than a read.
    std::size_t arrived = 0;
    while (arrived < to - from) {
      auto messages = frames.readFrom(reader.get());
      EXPECT_TRUE(messages.has_value());
      if (!messages) break;
      for (auto& m : *messages) got.emplace_back(asText(m.bytes()));
      // Count what is left unread to know when this piece is consumed.
      int left = 0;
      EXPECT_EQ(::ioctl(reader.get(), FIONREAD, &left), 0);
      arrived = to - from - static_cast<std::size_t>(left);
    }
    from = to;
  }
  writer.reset();
  endedAbsent = !frames.readFrom(reader.get()).has_value();
  return got;
}

Bytes framesOf(const std::vector<std::string>& messages) {
  Bytes all;
  for (const std::string& m : messages) {
    Bytes f = NativeMessage::frame(asBytes(m));
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

TEST(NativeMessageReader, TakesFramesHoweverTheyAreCut) {
  const std::string large(200000, 'L');  // more than three reads
  const std::vector<std::string> messages = {R"({"a":1})", "", large, "x"};
  const Bytes bytes = framesOf(messages);
  const std::size_t largeStart = 4 + 7 + 4 + 4;
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  };
  std::vector<Case> cases = {
      {"all at once", {}},
      {"inside the first header", {2}},
      {"between header and payload", {4}},
      {"inside payloads", {7, largeStart + 100, largeStart + 70000}},
      {"every header byte apart", {1, 2, 3, 12, 13, 14, 15, 16, 17, 18}},
  };
  // Every single byte apart, around the large message's edges.
  Case bytewise{"byte by byte", {}};
  for (std::size_t i = 1; i < largeStart + 3; ++i) bytewise.cuts.push_back(i);
  for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i) bytewise.cuts.push_back(i);
  cases.push_back(bytewise);
  for (const Case& c : cases) {
    bool endedAbsent = false;
    EXPECT_EQ(readInPieces(bytes, c.cuts, endedAbsent), messages) << c.name;
    EXPECT_TRUE(endedAbsent) << c.name;
  }
}

TEST(NativeMessageReader, AnUnfinishedFrameWaitsAndIsAbandonedAtTheEnd) {
  Bytes bytes = framesOf({"whole"});
  const Bytes tail = {0xFF, 0xFF, 0xFF, 0xFF, 'p', 'a', 'r', 't'};  // announces 4 GiB - 1
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  bool endedAbsent = false;
  EXPECT_EQ(readInPieces(bytes, {}, endedAbsent), std::vector<std::string>{"whole"});
  EXPECT_TRUE(endedAbsent);
}

}  // namespace
}  // namespace orvex
