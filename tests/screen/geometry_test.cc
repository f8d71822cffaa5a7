/*
 * Checks the mapping between the real screen and a screenshot frame. Fit picks a frame whose
 * longer side is at most 1280 pixels. Point turns a screenshot pixel into screen coordinates, and
 * Absolute turns it into a position normalised to 0–65535. Point and Absolute refuse the same
 * out-of-frame points with the same message.
 */
#include "screen/geometry.h"

#include <gtest/gtest.h>

namespace orvane::screen {
namespace {

// The scale is 1280 over the longer side, applied to the other side and rounded, so 1000 × 3000
// gives 426.67 → 427. Screens already within 1280 keep their size, and a side below 1 is raised to
// 1, so 0 × 0 yields 1 × 1.
TEST(FitTest, LongerSideAtMost1280NeverEnlarged) {
  struct Case {
    int real_w, real_h, w, h;
  };
  for (const Case& c : std::initializer_list<Case>{
           {2560, 1600, 1280, 800},
           {1280, 800, 1280, 800},
           {1000, 3000, 427, 1280},
           {800, 600, 800, 600},
           {1920, 1080, 1280, 720},
           {1512, 982, 1280, 831},  // 831.3
           {3000, 1, 1280, 1},      // 0.43 is raised to 1
           {1, 1, 1, 1},
           {0, 0, 1, 1},
       }) {
    SCOPED_TRACE(testing::Message() << c.real_w << "x" << c.real_h);
    EXPECT_EQ(Fit(c.real_w, c.real_h), (Frame{c.real_w, c.real_h, c.w, c.h}));
  }
}

TEST(FitTest, HalvesRoundAwayFromZero) {
  // 2561 × 5 at 1280/2561: the short side is 2.4990…; 2560 × 5 gives exactly 2.5.
  EXPECT_EQ(Fit(2560, 5).h, 3);
  EXPECT_EQ(Fit(2560, 3).h, 2);  // 1.5
}

// The screen point is the pixel's centre times the scale: (0 + 0.5) × 2 = 1.0 and (1279 + 0.5) × 2
// = 2559.
TEST(PointTest, CentreOfTheScreenshotPixel) {
  Frame frame = Fit(2560, 1600);
  EXPECT_EQ(*Point(frame, 0, 0), (ScreenPoint{1.0, 1.0}));
  EXPECT_EQ(*Point(frame, 1279, 799), (ScreenPoint{2559.0, 1599.0}));
  Frame same = Fit(800, 600);
  EXPECT_EQ(*Point(same, 10, 20), (ScreenPoint{10.5, 20.5}));
}

// Coordinates are int64, so 2^40 is reported in full in the message.
TEST(PointTest, OutsideTheScreenshot) {
  Frame frame = Fit(2560, 1600);
  struct Case {
    Frame frame;
    int64_t x, y;
    const char* message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {frame, 1280, 0,
            "the point (1280, 0) is outside the screenshot (1280×800): take a new one"},
           {frame, 0, 800,
            "the point (0, 800) is outside the screenshot (1280×800): take a new one"},
           {frame, -1, 5, "the point (-1, 5) is outside the screenshot (1280×800): take a new one"},
           {frame, 5, -1, "the point (5, -1) is outside the screenshot (1280×800): take a new one"},
           {frame, int64_t{1} << 40, 0,
            "the point (1099511627776, 0) is outside the screenshot (1280×800): take a new one"},
           {Frame{}, 0, 0, "the point (0, 0) is outside the screenshot (0×0): take a new one"},
       }) {
    auto point = Point(c.frame, c.x, c.y);
    ASSERT_FALSE(point);
    EXPECT_EQ(point.error().text(), c.message);
    auto absolute = Absolute(c.frame, c.x, c.y);
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error().text(), c.message);
  }
}

// Each value is the screen point divided by the real size, times 65535, rounded: 2559 / 2560 ×
// 65535 = 65509.4 → 65509.
TEST(AbsoluteTest, NormalisedAndLimited) {
  Frame frame = Fit(2560, 1600);
  EXPECT_EQ(*Absolute(frame, 0, 0), (NormalisedPoint{26, 41}));  // 25.6, 40.96
  EXPECT_EQ(*Absolute(frame, 1279, 799), (NormalisedPoint{65509, 65494}));
  Frame one{1, 1, 1, 1};
  EXPECT_EQ(*Absolute(one, 0, 0), (NormalisedPoint{32768, 32768}));  // 32767.5 rounds up
}

}  // namespace
}  // namespace orvane::screen
