/*
 * Exercises ioVectors and consumeWritten. An empty part is dropped, and the test checks which
 * bytes remain after partial writes of several sizes, including a write that ends exactly on a
 * vector boundary and two writes in a row.
 */
#include "platform/io_vectors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex::platform {
namespace {

// Joins the bytes still pending from `first` on, which are exactly the bytes a retried write would
// send.
std::string rest(const std::vector<iovec>& vectors, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i < vectors.size(); ++i) {
    text.append(static_cast<const char*>(vectors[i].iov_base), vectors[i].iov_len);
  }
  return text;
}

TEST(IOVectors, PartialWritesLeaveExactlyTheBytesNotTaken) {
  const std::string a = "abc", b = "defg";
  const std::span<const std::uint8_t> parts[] = {
      {reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
      {},  // empty parts are left out
      {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}};
  struct Case {
    std::size_t written;
    std::size_t first;
    std::string rest;
  };
  // Writing 3 bytes ends exactly where "abc" ends, so `first` moves to 1 and nothing is trimmed.
  // Writing 5 takes "abc" plus "de" and leaves "fg".
  for (const Case& c : {Case{0, 0, "abcdefg"}, Case{1, 0, "bcdefg"}, Case{3, 1, "defg"},
                        Case{5, 1, "fg"}, Case{7, 2, ""}}) {
    std::vector<iovec> vectors = ioVectors(parts);
    ASSERT_EQ(vectors.size(), 2u);
    std::size_t first = consumeWritten(vectors, 0, c.written);
    EXPECT_EQ(first, c.first) << c.written;
    EXPECT_EQ(rest(vectors, first), c.rest) << c.written;
  }
  // Two writes in a row take up where the first stopped.
  std::vector<iovec> vectors = ioVectors(parts);
  // Two bytes followed by three bytes leave the same "fg" as a single write of five, because the
  // second call starts from the index and trimmed vector the first call left.
  std::size_t first = consumeWritten(vectors, 0, 2);
  first = consumeWritten(vectors, first, 3);
  EXPECT_EQ(rest(vectors, first), "fg");
}

}  // namespace
}  // namespace orvex::platform
