/*
 * Tests trimming, clip selection with its range, header resets and the rejection of segments
 * without a usable span. Each segment is 3 bytes filled with one tag value, so the joined bytes
 * show which segments a clip holds.
 */
#include "kit/recording/replay_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex {
namespace {

// A media segment spanning [start, end] seconds whose bytes are all `tag`; its report has a
// video track over the whole span and an audio track inside it.
SegmentReport span(double start, double end) {
  // The audio track starts 0.1 s later and ends 0.1 s earlier, so the piece's span comes from the
  // video track: span(0, 4) gives [0, 4].
  return SegmentReport{{
      TrackReport{1, MediaType::video, MediaTime::fromSeconds(start, 600),
                  MediaTime::fromSeconds(end - start, 600)},
      TrackReport{2, MediaType::audio, MediaTime::fromSeconds(start + 0.1, 48000),
                  MediaTime::fromSeconds(end - start - 0.2, 48000)},
  }};
}

Bytes tagged(std::uint8_t tag) { return Bytes(3, tag); }

Bytes joined(std::initializer_list<std::uint8_t> tags) {
  Bytes out;
  for (std::uint8_t t : tags) {
    const Bytes part = tagged(t);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// keep 10 s, header 0xAA, segments tagged 1... over consecutive 4-second spans.
void fill(ReplayBuffer& buffer, int segments) {
  buffer.add(tagged(0xAA), SegmentType::initialization, std::nullopt);
  for (int i = 0; i < segments; ++i) {
    buffer.add(tagged(static_cast<std::uint8_t>(i + 1)), SegmentType::separable,
               span(4.0 * i, 4.0 * (i + 1)));
  }
}

TEST(ReplayBuffer, TrimsToWhatReachesBackKeepSeconds) {
  struct Case {
    int segments;
    double seconds;
    std::optional<Bytes> everything;
  };
  // Six segments end at 24, so the cutoff is 14: [0,4], [4,8] and [8,12] each have a successor
  // starting by 14 and go, which leaves three pieces over 12 s.
  const Case cases[] = {
      {0, 0, std::nullopt},
      {1, 4, joined({0xAA, 1})},
      {3, 12, joined({0xAA, 1, 2, 3})},  // 12 − 10 < 4: nothing dropped
      {4, 12, joined({0xAA, 2, 3, 4})},  // 16 − 10 ≥ 4 drops [0, 4], 6 < 8 keeps [4, 8]
      {6, 12, joined({0xAA, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    ReplayBuffer buffer(10);
    fill(buffer, c.segments);
    EXPECT_DOUBLE_EQ(buffer.seconds(), c.seconds);
    // 1000 s reaches past every kept piece, so the clip holds the header and all of them.
    auto clip = buffer.clip(1000);
    ASSERT_EQ(clip.has_value(), c.everything.has_value());
    if (clip) {
      EXPECT_EQ(clip->data, *c.everything);
    }
  }
  // A single piece stays however old it is.
  ReplayBuffer buffer(1);
  // The trim loop only runs while at least two pieces are kept.
  buffer.add(tagged(1), SegmentType::separable, span(0, 100));
  EXPECT_DOUBLE_EQ(buffer.seconds(), 100);
}

TEST(ReplayBuffer, ClipsTheSegmentsThatCoverTheLastSeconds) {
  ReplayBuffer buffer(10);
  fill(buffer, 4);  // kept: [4, 8], [8, 12], [12, 16]
  struct Case {
    double last;
    Bytes data;
    ClosedRange range;
  };
  // With pieces [4,8], [8,12], [12,16], last 0 and last 4 give cutoffs of 16 and 12. In both cases
  // the newest piece starting by the cutoff is [12,16], since the start test is inclusive, so last
  // 4 gives range [0, 4].
  const Case cases[] = {
      {5, joined({0xAA, 3, 4}), {3, 8}}, {100, joined({0xAA, 2, 3, 4}), {0, 12}},
      {0, joined({0xAA, 4}), {4, 4}},    {4, joined({0xAA, 4}), {0, 4}},
      {-3, joined({0xAA, 4}), {4, 4}},  // a negative length counts as none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(buffer.clip(c.last), (ReplayBuffer::Clip{c.data, c.range}));
  }
  EXPECT_DOUBLE_EQ(buffer.seconds(), 12);  // clipping changes nothing
}

TEST(ReplayBuffer, HasNothingToClipWithoutHeaderOrMedia) {
  ReplayBuffer noHeader(10);
  noHeader.add(tagged(1), SegmentType::separable, span(0, 4));
  EXPECT_FALSE(noHeader.clip(5));
  EXPECT_DOUBLE_EQ(noHeader.seconds(), 4);  // media is kept before a header arrives

  // A new header empties the buffer, so the clip after it holds only media added later.
  ReplayBuffer restarted(10);
  fill(restarted, 2);
  restarted.add(tagged(0xBB), SegmentType::initialization, std::nullopt);
  EXPECT_FALSE(restarted.clip(5));
  EXPECT_DOUBLE_EQ(restarted.seconds(), 0);
  restarted.add(tagged(9), SegmentType::separable, span(20, 24));
  EXPECT_EQ(restarted.clip(5)->data, joined({0xBB, 9}));

  restarted.clear();
  EXPECT_FALSE(restarted.clip(5));
  EXPECT_DOUBLE_EQ(restarted.seconds(), 0);
}

TEST(ReplayBuffer, DropsMediaSegmentsWithoutAUsableSpan) {
  const std::optional<SegmentReport> unusable[] = {
      std::nullopt,
      SegmentReport{},
      SegmentReport{
          {TrackReport{1, MediaType::video, MediaTime::invalid(), MediaTime::make(1, 1)}}},
      SegmentReport{
          {TrackReport{1, MediaType::video, MediaTime::make(1, 1), MediaTime::positiveInfinity()}}},
      // One bad track spoils the report even when another is fine.
      SegmentReport{
          {TrackReport{1, MediaType::video, MediaTime::make(1, 1), MediaTime::make(1, 1)},
           TrackReport{2, MediaType::audio, MediaTime::invalid(), MediaTime::make(1, 1)}}},
  };
  for (const auto& report : unusable) {
    ReplayBuffer buffer(10);
    fill(buffer, 1);
    buffer.add(tagged(7), SegmentType::separable, report);
    // A type value outside the enum is ignored even with a good report.
    buffer.add(tagged(8), static_cast<SegmentType>(3), span(4, 8));
    // Only the first piece, [0, 4], remains in each case.
    EXPECT_DOUBLE_EQ(buffer.seconds(), 4);
    EXPECT_EQ(buffer.clip(100)->data, joined({0xAA, 1}));
  }
}

}  // namespace
}  // namespace orvex
