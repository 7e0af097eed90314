/*
 * Tests for the geometry helpers: regions found in a 0/1 pixel map, the convex hull, the
 * minimum-area rotated rectangle and its growth, corner ordering, the point-in-quad test with a
 * margin, and the homography from a rectangle onto a quad. Each test builds its input inline,
 * either from strings of '#' and '.' or from explicit points, and compares the results with values
 * worked out by hand.
 */
#include "ocr/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace corvane::ocr {
namespace {

// Flattens the rows into one row-major map with '#' as 1 and anything else as 0. All rows must
// have the same length, because find_regions is given the width and height separately.
std::vector<std::uint8_t> map_of(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> m;
  for (const std::string& r : rows) {
    for (char c : r) m.push_back(c == '#' ? 1 : 0);
  }
  return m;
}

TEST(GeometryTest, RegionsAreEightConnectedInOrderOfTheirFirstPixel) {
  const std::vector<std::string> rows = {
      "......##",
      ".##....#",
      "..#.....",
      "...#..#.",  // touches the blob above only at a corner
      "......#.",
  };
  // A row-major scan meets (6,0) first, then (1,1), then (6,3), which gives the expected order.
  // The chain reaches (3,3) only through its diagonal neighbour (2,2), so 8-connectivity is needed
  // to keep it in one region.
  const auto regions = find_regions(map_of(rows), 8, 5);
  ASSERT_EQ(regions.size(), 3u);
  // First the top-right blob, then the diagonal chain, then the short bar.
  auto bounds = [](const Region& r) {
    // The extremes start out of range so the first point sets all four; the array returned is
    // ordered {x0, y0, x1, y1}, not in the order the variables are declared.
    double x0 = 1e9, x1 = -1, y0 = 1e9, y1 = -1;
    for (const Point& p : r) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    return std::array<double, 4>{x0, y0, x1, y1};
  };
  EXPECT_EQ(bounds(regions[0]), (std::array<double, 4>{6, 0, 7, 1}));
  EXPECT_EQ(bounds(regions[1]), (std::array<double, 4>{1, 1, 3, 3}));
  EXPECT_EQ(bounds(regions[2]), (std::array<double, 4>{6, 3, 6, 4}));
}

TEST(GeometryTest, RegionsJoinRunsThatMeetFurtherDown) {
  // A U shape: two runs in the first rows joined by the bottom row.
  const std::vector<std::string> rows = {"#..#", "#..#", "####"};
  // Scanned row by row, rows 0 and 1 hold two separate runs each; only the bottom row links them,
  // so the regions must merge into one.
  EXPECT_EQ(find_regions(map_of(rows), 4, 3).size(), 1u);
}

TEST(GeometryTest, ConvexHullDropsInnerAndCollinearPoints) {
  // The point list mixes a duplicate (4,4), an inner point (2,2), and the edge midpoints (2,0) and
  // (0,2); only the four square corners may remain.
  const std::vector<Point> pts = {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {0, 2}, {4, 4}};
  const auto hull = convex_hull(pts);
  EXPECT_EQ(hull.size(), 4u);
}

TEST(GeometryTest, MinimumAreaRectangleFindsATiltedBox) {
  // The grid points of a 20 × 6 rectangle turned by 30 degrees.
  const double a = std::numbers::pi / 6;
  std::vector<Point> pts;
  for (int u = 0; u <= 20; ++u) {
    // Each grid point (u,v) is rotated by a about the origin and then moved by (100,50), so the
    // box spans 20 along u and 6 along v.
    for (int v = 0; v <= 6; ++v) pts.push_back({100 + u * std::cos(a) - v * std::sin(a), 50 + u * std::sin(a) + v * std::cos(a)});
  }
  const RotatedRect r = min_area_rect(pts);
  // Which side ends up as width depends on the edge the search picks, so the larger of the two is
  // checked.
  EXPECT_NEAR(std::max(r.width, r.height), 20.0, 1e-9);
  EXPECT_NEAR(r.short_side(), 6.0, 1e-9);
  EXPECT_NEAR(r.area(), 120.0, 1e-9);
  // Growing by 2 adds 2 on every side: the short side becomes 6+4=10, the long side 20+4=24, and
  // the perimeter 2·(24+10)=68.
  const RotatedRect g = r.grown(2.0);
  EXPECT_NEAR(g.short_side(), 10.0, 1e-9);
  EXPECT_NEAR(g.perimeter(), 2 * (24.0 + 10.0), 1e-9);
}

TEST(GeometryTest, DegenerateRectanglesHaveNoArea) {
  EXPECT_EQ(min_area_rect(std::vector<Point>{{3, 3}}).area(), 0.0);
  // Three collinear points give a box that is 10 long and has no width.
  const RotatedRect line = min_area_rect(std::vector<Point>{{0, 0}, {5, 0}, {10, 0}});
  EXPECT_NEAR(std::max(line.width, line.height), 10.0, 1e-12);
  EXPECT_EQ(line.short_side(), 0.0);
}

TEST(GeometryTest, CornersAreOrderedFromTheTopLeftClockwise) {
  // The corners are given shuffled. With y growing downward, the result must run top-left (0,0),
  // top-right (10,0), bottom-right (10,5), bottom-left (0,5).
  const Quad q = order_corners({Point{10, 5}, Point{0, 5}, Point{10, 0}, Point{0, 0}});
  EXPECT_EQ(q[0].x, 0);
  EXPECT_EQ(q[0].y, 0);
  EXPECT_EQ(q[1].x, 10);
  EXPECT_EQ(q[1].y, 0);
  EXPECT_EQ(q[2].x, 10);
  EXPECT_EQ(q[2].y, 5);
  EXPECT_EQ(q[3].x, 0);
  EXPECT_EQ(q[3].y, 5);
}

TEST(GeometryTest, InsideCountsTheEdgesWithinTheMargin) {
  const Quad q = {Point{0, 0}, Point{10, 0}, Point{10, 4}, Point{0, 4}};
  EXPECT_TRUE(inside(q, {5, 2}, 0.0));
  // (10,4) is a corner of the quad itself, so a margin of 0.01 admits it.
  EXPECT_TRUE(inside(q, {10, 4}, 0.01));
  // (10.5,2) lies 0.5 beyond the right edge: it is outside with a margin of 0.01 and inside with a
  // margin of 0.6.
  EXPECT_FALSE(inside(q, {10.5, 2}, 0.01));
  EXPECT_TRUE(inside(q, {10.5, 2}, 0.6));
}

TEST(GeometryTest, HomographySendsTheRectangleOntoTheQuad) {
  const Quad q = {Point{10, 20}, Point{110, 25}, Point{120, 70}, Point{5, 60}};
  // Maps a 200×48 rectangle onto q. Its corners, taken clockwise from (0,0), must land on
  // q[0]…q[3] in that order.
  const Homography h(200, 48, q);
  const Point corners[4] = {h(0, 0), h(200, 0), h(200, 48), h(0, 48)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].x, q[i].x, 1e-9) << i;
    EXPECT_NEAR(corners[i].y, q[i].y, 1e-9) << i;
  }
  // A straight box maps linearly.
  const Homography s(100, 48, {Point{0, 0}, Point{50, 0}, Point{50, 24}, Point{0, 24}});
  // A 100×48 rectangle onto a 50×24 box scales both axes by one half, so (40,12) goes to (20,6).
  EXPECT_NEAR(s(40, 12).x, 20.0, 1e-12);
  EXPECT_NEAR(s(40, 12).y, 6.0, 1e-12);
}

}  // namespace
}  // namespace corvane::ocr
