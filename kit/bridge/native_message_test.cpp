/*
 * Tests the two byte-stream framings of the bridge. NativeMessage prefixes each payload with a
 * four-byte little-endian length and splits a growing buffer back into complete payloads.
 * JSONLines splits a buffer at line feeds. Each take() call gets the buffer by reference, returns
 * the finished messages and leaves any incomplete tail in the buffer, so a caller appends newly
 * read bytes and calls again.
 */
#include "kit/bridge/native_message.hpp"

#include <gtest/gtest.h>

#include "kit/bridge/json_lines.hpp"

namespace orvex {
namespace {

// Builds a byte vector from small integers so that head bytes such as 0x2C can be written
// literally; each value keeps only its low eight bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

TEST(NativeMessage, FramesWithLittleEndianLength) {
  struct Case {
    Bytes payload;
    Bytes head;
  };
  // Worked heads: 300 is 0x012C, written low byte first as 2C 01 00 00, and 0x012345 gives 45 23
  // 01 00. An empty payload still gets a four-byte head of zeros.
  const Case cases[] = {
      {toBytes(R"({"a":1})"), bytes({0x07, 0, 0, 0})},
      {repeat(300, 'x'), bytes({0x2C, 0x01, 0, 0})},
      {{}, bytes({0, 0, 0, 0})},
      {repeat(0x012345, 'y'), bytes({0x45, 0x23, 0x01, 0})},
  };
  for (const auto& c : cases) {
    Bytes framed = NativeMessage::frame(c.payload);
    ASSERT_EQ(framed.size(), 4 + c.payload.size());
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), c.head);
    EXPECT_EQ(Bytes(framed.begin() + 4, framed.end()), c.payload);
  }
}

TEST(NativeMessage, TakesCompleteFramesAndKeepsTheRest) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<Bytes> messages;
    Bytes left;
  };
  // Incomplete input is left untouched. Three bytes are not yet a length, and a length of 5 with
  // only 3 payload bytes waits for 2 more. A zero length yields one empty message and consumes its
  // head.
  const Case cases[] = {
      {"three bytes", bytes({1, 0, 0}), {}, bytes({1, 0, 0})},
      {"short payload", bytes({5, 0, 0, 0, 'a', 'b', 'c'}), {}, bytes({5, 0, 0, 0, 'a', 'b', 'c'})},
      {"empty frame", bytes({0, 0, 0, 0}), {Bytes{}}, {}},
      {"two frames and part of a third",
       bytes({1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c', 9, 0}),
       {toBytes("a"), toBytes("bc")},
       bytes({9, 0})},
      // A frame announcing 4 GiB with a few bytes present: nothing taken, nothing allocated.
      {"huge length",
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'}),
       {},
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'})},
  };
  for (const auto& c : cases) {
    Bytes buffer = c.buffer;
    EXPECT_EQ(NativeMessage::take(buffer), c.messages) << c.name;
    EXPECT_EQ(buffer, c.left) << c.name;
  }
}

TEST(NativeMessage, FrameCompletesWhenLastBytesArrive) {
  // The partial frame stays in the buffer between calls; appending the last two bytes completes
  // the 5-byte payload and empties the buffer.
  Bytes buffer = bytes({5, 0, 0, 0, 'h', 'e', 'l'});
  EXPECT_TRUE(NativeMessage::take(buffer).empty());
  buffer.push_back('l');
  buffer.push_back('o');
  EXPECT_EQ(NativeMessage::take(buffer), std::vector<Bytes>{toBytes("hello")});
  EXPECT_TRUE(buffer.empty());
}

TEST(NativeMessage, RoundTripsThroughTake) {
  Bytes stream;
  // Includes an empty payload, a 70000-byte one whose length (0x011170) needs the third head byte,
  // and line-end bytes that framing must carry unchanged.
  std::vector<Bytes> sent = {toBytes("{}"), {}, repeat(70000, 'z'), toBytes("\n\r")};
  for (const auto& m : sent) {
    Bytes f = NativeMessage::frame(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Fed one byte at a time, as the worst split of reads.
  Bytes buffer;
  std::vector<Bytes> received;
  for (std::uint8_t b : stream) {
    buffer.push_back(b);
    for (auto& m : NativeMessage::take(buffer)) received.push_back(std::move(m));
  }
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(buffer.empty());
}

TEST(JSONLines, TakesNonEmptyLines) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<Bytes> lines;
    Bytes left;
  };
  // A line feed (0x0A) ends a line. Empty lines are skipped rather than returned, a carriage
  // return before the line feed stays part of the line, and text after the last line feed is left
  // in the buffer.
  const Case cases[] = {
      {"empty lines dropped",
       bytes({'a', 0x0A, 0x0A, 'b', 0x0A, 'c'}),
       {toBytes("a"), toBytes("b")},
       toBytes("c")},
      {"no line end", toBytes("abc"), {}, toBytes("abc")},
      {"only line ends", bytes({0x0A, 0x0A, 0x0A}), {}, {}},
      {"carriage return kept", bytes({'x', 0x0D, 0x0A}), {bytes({'x', 0x0D})}, {}},
      {"leading line end", bytes({0x0A, 'q', 0x0A}), {toBytes("q")}, {}},
  };
  for (const auto& c : cases) {
    Bytes buffer = c.buffer;
    EXPECT_EQ(JSONLines::take(buffer), c.lines) << c.name;
    EXPECT_EQ(buffer, c.left) << c.name;
  }
}

}  // namespace
}  // namespace orvex
