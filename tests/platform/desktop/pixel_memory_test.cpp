// Pixel buffers: large ones in segments of their own that go with the buffer, small ones on the
// heap, both behaving as vectors do.
#include "platform/desktop/pixel_memory.h"

#include <gtest/gtest.h>

#include "sysv_segments.h"

namespace {

TEST(PixelMemory, LargeBuffersLiveInSegmentsThatGoWithThem) {
  const auto before = kxtest::OwnSegments();
  plat::PixelSegment segment;
  {
    plat::PixelBytes pixels(plat::kSegmentPixelBytes, 0x5A);
    ASSERT_TRUE(plat::FindPixelSegment(pixels.data(), segment));
    EXPECT_GE(segment.bytes, pixels.size());
    EXPECT_TRUE(plat::PixelSegmentLive(segment.serial));
    EXPECT_EQ(kxtest::OwnSegments().count(segment.shmid), 1u);
    // Copies and growth keep the values and zero what is new, as for any vector.
    plat::PixelBytes copy = pixels;
    copy.resize(copy.size() + 4096);
    EXPECT_EQ(copy[plat::kSegmentPixelBytes - 1], 0x5A);
    EXPECT_EQ(copy.back(), 0);
    plat::PixelSegment other;
    ASSERT_TRUE(plat::FindPixelSegment(copy.data(), other));
    EXPECT_NE(other.serial, segment.serial);
  }
  EXPECT_FALSE(plat::PixelSegmentLive(segment.serial));
  EXPECT_EQ(kxtest::OwnSegments(), before) << "a freed buffer left its segment";
}

TEST(PixelMemory, SmallBuffersAreHeapMemory) {
  plat::PixelBytes pixels(plat::kSegmentPixelBytes - 1, 1);
  plat::PixelSegment segment;
  EXPECT_FALSE(plat::FindPixelSegment(pixels.data(), segment));
}

}  // namespace
