#include "OrvexCore/gzip.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "platform/files.hpp"
#include "testing/child_process.hpp"
#include "testing/memory_cap.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;

Bytes randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Text that compresses the way log bundles do: repeated keys, varying numbers.
Bytes logText(std::size_t count) {
  std::string text;
  for (int i = 0; text.size() < count; ++i) {
    text += R"({"t":)" + std::to_string(1000 + i * 7) + R"(,"level":"info","message":"tick )" +
            std::to_string(i % 97) + "\"},";
  }
  text.resize(count);
  return toBytes(text);
}

int run(const std::vector<std::string>& argv) {
  testing::ChildProcess::Options options;
  options.pipeOutput = false;
  testing::ChildProcess child(argv, options);
  auto status = child.wait(60s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Everything between the fixed 10-byte header and the trailer of one of our members.
Bytes deflateOf(const Bytes& member) { return Bytes(member.begin() + 10, member.end() - 8); }

Bytes trailerOf(const Bytes& member) { return Bytes(member.end() - 8, member.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Gzip, RoundTripsAndWritesTheFixedHeader) {
  const Bytes inputs[] = {
      {}, {'x'}, randomBytes(1000, 1), randomBytes(300000, 2), logText(1 << 20)};
  const Bytes header = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  for (const auto& input : inputs) {
    auto encoded = Gzip::encode(input);
    ASSERT_TRUE(encoded) << input.size();
    ASSERT_GT(encoded->size(), 18u) << "even empty input carries a DEFLATE stream";
    EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 10), header);
    std::uint32_t size = static_cast<std::uint32_t>(input.size());
    Bytes sizeBytes = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                       static_cast<std::uint8_t>(size >> 16),
                       static_cast<std::uint8_t>(size >> 24)};
    EXPECT_EQ(Bytes(encoded->end() - 4, encoded->end()), sizeBytes);
    auto decoded = Gzip::decode(*encoded);
    ASSERT_TRUE(decoded) << input.size();
    EXPECT_EQ(*decoded, input);
  }
}

TEST(Gzip, Crc32KnownAnswers) {
  EXPECT_EQ(Gzip::crc32({}), 0u);
  EXPECT_EQ(Gzip::crc32(asBytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Gzip::crc32(asBytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Gzip, InteroperatesWithTheGzipProgram) {
  testing::TempDir dir;
  const Bytes input = logText(200000);
  // The program stores the file name (FNAME) when it compresses a named file.
  platform::writeFileAtomically(dir / "named-log.json", input);
  ASSERT_EQ(run({"/usr/bin/gzip", "-k", "-9", (dir / "named-log.json").string()}), 0);
  auto theirs = platform::readFile(dir / "named-log.json.gz");
  ASSERT_TRUE(theirs);
  ASSERT_TRUE((*theirs)[3] & 8) << "expected a member with a file name";
  auto decoded = Gzip::decode(*theirs);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, input);

  // Our members pass the program's own integrity test and decompress to the input.
  for (const Bytes& ours : {input, Bytes{}}) {
    platform::writeFileAtomically(dir / "ours.gz", *Gzip::encode(ours));
    EXPECT_EQ(run({"/usr/bin/gzip", "-t", (dir / "ours.gz").string()}), 0);
    ASSERT_EQ(run({"/usr/bin/gzip", "-d", "-f", (dir / "ours.gz").string()}), 0);
    EXPECT_EQ(platform::readFile(dir / "ours"), ours);
  }
}

TEST(Gzip, DecodesAMemberWithAllFourOptionalHeaderFields) {
  const Bytes input = toBytes("all four optional fields precede this text");
  const Bytes ours = *Gzip::encode(input);
  // FHCRC | FEXTRA | FNAME | FCOMMENT, plus a reserved bit that must be ignored.
  const Bytes member =
      concat({{0x1F, 0x8B, 0x08, 2 | 4 | 8 | 16 | 0x80, 1, 2, 3, 4, 0, 3},
              {5, 0, 'A', 'B', 1, 0, 0},  // XLEN 5, one subfield "AB" of one byte, then 0
              toBytes("log.json"),
              {0},
              toBytes("a comment"),
              {0},
              {0xAB, 0xCD},  // header CRC, not checked
              deflateOf(ours),
              trailerOf(ours)});
  auto decoded = Gzip::decode(member);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, input);
}

TEST(Gzip, RejectsMalformedMembers) {
  const Bytes input = logText(5000);
  const Bytes good = *Gzip::encode(input);
  auto with = [&](auto change) {
    Bytes copy = good;
    change(copy);
    return copy;
  };
  struct Case {
    const char* name;
    Bytes member;
  };
  const Case cases[] = {
      {"17 bytes", Bytes(good.begin(), good.begin() + 17)},
      {"header and trailer without DEFLATE data",
       concat({Bytes(good.begin(), good.begin() + 10), trailerOf(good)})},
      {"bad first magic byte", with([](Bytes& b) { b[0] = 0x1E; })},
      {"bad second magic byte", with([](Bytes& b) { b[1] = 0x8C; })},
      {"method other than DEFLATE", with([](Bytes& b) { b[2] = 0x07; })},
      {"FEXTRA length past the end", with([](Bytes& b) {
         b[3] = 4;
         b[10] = 0xFF;
         b[11] = 0xFF;
       })},
      {"FNAME without terminator",
       concat({{0x1F, 0x8B, 0x08, 8, 0, 0, 0, 0, 0, 3}, Bytes(20, 'n'), trailerOf(good)})},
      {"flipped CRC bit", with([](Bytes& b) { b[b.size() - 8] ^= 0x10; })},
      {"corrupt DEFLATE data", with([](Bytes& b) { b[10] = 0xFF; })},
      {"truncated DEFLATE data", concat({Bytes(good.begin(), good.begin() + 40), trailerOf(good)})},
  };
  for (const auto& c : cases) EXPECT_FALSE(Gzip::decode(c.member)) << c.name;
  for (const auto& garbage : {Bytes(17, 0x1F), Bytes(18, 0), randomBytes(4096, 7)}) {
    EXPECT_FALSE(Gzip::decode(garbage));
  }
}

TEST(Gzip, IgnoresTheStoredSize) {
  // Log text (more than 8 to 1, so its honest size is grown to) and noise (kept in one buffer of
  // the stored size); sizes short of the truth, above it, far above it and wrapped around.
  for (const Bytes& input : {logText(70000), randomBytes(70000, 3)}) {
    const auto n = static_cast<std::uint32_t>(input.size());
    for (std::uint32_t stored : {0u, 1u, n - 1, n, n + 1, 0x01010101u, 0xFFFFFFFFu}) {
      Bytes member = *Gzip::encode(input);
      for (int i = 0; i < 4; ++i) member[member.size() - 4 + i] = std::uint8_t(stored >> (8 * i));
      auto decoded = Gzip::decode(member);
      ASSERT_TRUE(decoded) << stored;
      EXPECT_EQ(*decoded, input) << stored;
    }
  }
}

TEST(Gzip, ALargeMemberTakesOneBufferOfItsSize) {
  if (!testing::memoryBudgetsWork()) GTEST_SKIP() << "sanitizers reserve the address space";
  // With an honest stored size, the output buffer is allocated once at that size: a buffer that
  // starts smaller and grows would hold its old and new storage at once.
  const Bytes input = randomBytes(32 << 20, 11);
  const Bytes member = *Gzip::encode(input);
  auto status = testing::runWithMemoryBudget((32 << 20) + (6 << 20), [&] {
    auto decoded = Gzip::decode(member);
    return decoded && *decoded == input ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Gzip, ALyingStoredSizeCostsNoMoreMemoryThanTheDataItself) {
  if (!testing::memoryBudgetsWork()) GTEST_SKIP() << "sanitizers reserve the address space";
  // About 5 MB that does not compress, whose trailer claims 4 GiB: trusting the claim would
  // reserve and zero 4 GiB before inflating.
  const Bytes input = randomBytes(5 << 20, 7);
  Bytes member = *Gzip::encode(input);
  std::fill(member.end() - 4, member.end(), 0xFF);
  // Room for the member, the output and a few times more, far below the claim.
  auto status = testing::runWithMemoryBudget(256 << 20, [&] {
    auto decoded = Gzip::decode(member);
    return decoded && *decoded == input ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Gzip, RefusesToInflatePastTheLimit) {
  // 1 MiB of zeros packs into about a kilobyte; the limit, not the expansion bound, decides.
  const Bytes input(1 << 20, 0);
  const Bytes member = *Gzip::encode(input);
  EXPECT_EQ(Gzip::decode(member, input.size()), input);
  EXPECT_FALSE(Gzip::decode(member, input.size() - 1));
  EXPECT_FALSE(Gzip::decode(member, 0));
  EXPECT_EQ(Gzip::decode(*Gzip::encode({}), 0), Bytes{});
  // Data that barely compresses, whose stored size is believed: the limit still decides.
  const Bytes noise = randomBytes(100000, 5);
  const Bytes packed = *Gzip::encode(noise);
  EXPECT_EQ(Gzip::decode(packed, noise.size()), noise);
  EXPECT_FALSE(Gzip::decode(packed, noise.size() - 1));
}

TEST(Gzip, ReadsConcatenatedMembersAsOne) {
  // Everything after the header goes to the inflater and only the last trailer is compared, so
  // a second member decodes only when its CRC happens to match the first member's content.
  const Bytes a = *Gzip::encode(toBytes("first member"));
  const Bytes b = *Gzip::encode(toBytes("second member"));
  EXPECT_EQ(Gzip::decode(concat({a, a})), toBytes("first member"));
  EXPECT_FALSE(Gzip::decode(concat({a, b})));
}

}  // namespace
}  // namespace orvex
