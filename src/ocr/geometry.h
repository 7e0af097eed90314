// Plane geometry of the word detection: the regions of a binary map, convex
// hulls, minimum-area rectangles and the projective map from a straight crop
// onto a tilted box of the page.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::ocr {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// A box by its four corners: top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<Point, 4>;

// One 8-connected region of set pixels, as the points the minimum-area
// rectangle needs: both ends of every run of pixels it holds. Their convex
// hull is the hull of the region's outer contour.
using Region = std::vector<Point>;

// The regions of a width × height map of zero / non-zero bytes, in the order
// of their first pixel (rows from the top, then left to right).
std::vector<Region> find_regions(std::span<const std::uint8_t> map, int width, int height);

// The convex hull, without repeated or collinear points; fewer than three
// distinct points come back deduplicated.
std::vector<Point> convex_hull(std::vector<Point> points);

// A rectangle at any angle: its centre, the unit vector of its `width`
// side, and its two side lengths.
struct RotatedRect {
  Point centre;
  Point axis{1.0, 0.0};
  double width = 0.0;
  double height = 0.0;

  double short_side() const { return width < height ? width : height; }
  double area() const { return width * height; }
  double perimeter() const { return 2.0 * (width + height); }
  // The same rectangle with `d` added on every side.
  RotatedRect grown(double d) const;
  // Its corners ordered by order_corners.
  Quad corners() const;
};

// The rectangle of least area around the points.
RotatedRect min_area_rect(std::span<const Point> points);

// Orders four corners of a box as a Quad: the two leftmost corners make the
// left side, the upper corner of each side comes first.
Quad order_corners(std::array<Point, 4> p);

// Whether a point lies inside a convex quadrilateral; points up to `margin`
// outside an edge still count as inside.
bool inside(const Quad& q, Point p, double margin);

// The projective map that sends the rectangle (0,0)–(w,h) onto a quad,
// corner to corner.
class Homography {
 public:
  Homography(double w, double h, const Quad& to);
  Point operator()(double x, double y) const;

 private:
  double sx_, sy_;
  double a_, b_, c_, d_, e_, f_, g_, h_;
};

}  // namespace corvane::ocr
