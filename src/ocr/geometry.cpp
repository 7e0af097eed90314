/*
 * Labels the 8-connected regions of a binary byte map and fits boxes around them. find_regions
 * splits each row into runs of set pixels and merges touching runs of neighbouring rows with a
 * union-find. It then gives each region the end points of its runs. convex_hull reduces such
 * points to a hull, and min_area_rect tries every hull edge as a rectangle side.
 * RotatedRect::corners hands its corners to order_corners, inside tests a point against a quad
 * with a margin, and Homography maps a w × h rectangle onto a quad.
 */
#include "ocr/geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvane::ocr {

namespace {

// A horizontal stretch of set pixels in row y, from column x0 through x1.
struct Run {
  int y, x0, x1;  // x1 inclusive
};

// Path halving: each step points a node at its grandparent, so later lookups of the same chain are
// shorter.
int find_root(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Positive when o, a, b turn counterclockwise in a y-up frame, negative for the other turn, zero
// when collinear.
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

std::vector<Region> find_regions(std::span<const std::uint8_t> map, int width, int height) {
  // Runs of set pixels per row, joined with every run of the row above that
  // touches them, diagonally included.
  std::vector<Run> runs;
  std::vector<int> parent;
  // The index range of the previous row's runs in `runs`; both start at 0, so the first row has
  // nothing above it.
  std::size_t above_begin = 0;
  std::size_t above_end = 0;
  for (int y = 0; y < height; ++y) {
    // The map is read row-major at width bytes a row, so the caller must pass at least width ×
    // height bytes.
    const std::uint8_t* row = map.data() + static_cast<std::size_t>(y) * width;
    const std::size_t row_begin = runs.size();
    for (int x = 0; x < width;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && row[x] != 0) ++x;
      runs.push_back({y, x0, x - 1});
      parent.push_back(static_cast<int>(runs.size() - 1));
    }
    // Runs of both rows are sorted by x0, so this cursor only moves forward. For a run over
    // columns 5..7, an above run ending at 3 is skipped (3 < 4), and runs touching columns 4..8
    // are joined, the 8 reaching it diagonally.
    std::size_t a = above_begin;
    for (std::size_t i = row_begin; i < runs.size(); ++i) {
      while (a < above_end && runs[a].x1 < runs[i].x0 - 1) ++a;
      for (std::size_t j = a; j < above_end && runs[j].x0 <= runs[i].x1 + 1; ++j) {
        const int ri = find_root(parent, static_cast<int>(i));
        const int rj = find_root(parent, static_cast<int>(j));
        // The smaller index stays the root, so a region's root is its first run.
        if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
      }
    }
    // This row's runs become the row above for the next one.
    above_begin = row_begin;
    above_end = runs.size();
  }
  std::vector<Region> regions;
  // Maps a root run to its region index. Roots are first runs and i rises in scan order, so
  // regions come out ordered by their first pixel.
  std::vector<int> slot(runs.size(), -1);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int root = find_root(parent, static_cast<int>(i));
    if (slot[root] < 0) {
      slot[root] = static_cast<int>(regions.size());
      regions.emplace_back();
    }
    Region& r = regions[slot[root]];
    r.push_back({static_cast<double>(runs[i].x0), static_cast<double>(runs[i].y)});
    // A one-pixel run adds a single point. Interior pixels of a run cannot be hull vertices, so
    // both ends are enough.
    if (runs[i].x1 != runs[i].x0) r.push_back({static_cast<double>(runs[i].x1), static_cast<double>(runs[i].y)});
  }
  return regions;
}

// Points are sorted by x, then y, and exact duplicates are dropped. The lower chain is built left
// to right, then the upper chain right to left. Popping on `<= 0` also removes collinear points,
// so collinear input ends as its two end points.
std::vector<Point> convex_hull(std::vector<Point> p) {
  std::sort(p.begin(), p.end(), [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  p.erase(std::unique(p.begin(), p.end(), [](Point a, Point b) { return a.x == b.x && a.y == b.y; }), p.end());
  if (p.size() < 3) return p;
  // Andrew's monotone chain.
  std::vector<Point> hull(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  // The upper pass starts at the second-to-last point, since the last one already closes the lower
  // chain. `lower` keeps it from popping into that chain.
  for (std::size_t i = p.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  // The upper chain ends by repeating the first point, which is dropped.
  hull.resize(k - 1);
  return hull;
}

// An empty input gives the default rectangle, and a single point gives a zero-size one at that
// point. Otherwise u runs along edge direction e and v along its normal, and their extents give
// width and height. For hull (0,0),(2,0),(2,1),(0,1), edge e=(1,0) gives width 2, height 1, centre
// (1,0.5).
RotatedRect min_area_rect(std::span<const Point> points) {
  const std::vector<Point> hull = convex_hull({points.begin(), points.end()});
  RotatedRect best;
  if (hull.empty()) return best;
  if (hull.size() == 1) {
    best.centre = hull[0];
    return best;
  }
  // The least rectangle has one side on an edge of the hull: try each edge.
  double best_area = -1.0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point a = hull[i];
    const Point b = hull[(i + 1) % hull.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0.0) continue;
    const Point e{(b.x - a.x) / len, (b.y - a.y) / len};
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (const Point& q : hull) {
      const double u = q.x * e.x + q.y * e.y;
      const double v = -q.x * e.y + q.y * e.x;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    const double area = (umax - umin) * (vmax - vmin);
    // On equal areas the first edge tried is kept.
    if (best_area < 0.0 || area < best_area) {
      best_area = area;
      const double uc = (umin + umax) / 2.0;
      const double vc = (vmin + vmax) / 2.0;
      best.axis = e;
      // Turns (uc, vc) back into page coordinates with the inverse rotation.
      best.centre = {uc * e.x - vc * e.y, uc * e.y + vc * e.x};
      best.width = umax - umin;
      best.height = vmax - vmin;
    }
  }
  return best;
}

// Each side moves out by d. A negative d shrinks the rectangle and is not clamped at zero.
RotatedRect RotatedRect::grown(double d) const {
  RotatedRect r = *this;
  r.width += 2.0 * d;
  r.height += 2.0 * d;
  return r;
}

Quad RotatedRect::corners() const {
  const Point u{axis.x * width / 2.0, axis.y * width / 2.0};
  const Point v{-axis.y * height / 2.0, axis.x * height / 2.0};
  return order_corners({Point{centre.x - u.x - v.x, centre.y - u.y - v.y},
                        Point{centre.x + u.x - v.x, centre.y + u.y - v.y},
                        Point{centre.x + u.x + v.x, centre.y + u.y + v.y},
                        Point{centre.x - u.x + v.x, centre.y - u.y + v.y}});
}

// Image y grows downwards, so the larger y of each pair is the bottom corner, and on equal y the
// later one counts as top. Diamond (1,0),(2,1),(1,2),(0,1) gives tl (1,0), tr (2,1), br (1,2), bl
// (0,1).
Quad order_corners(std::array<Point, 4> p) {
  std::stable_sort(p.begin(), p.end(), [](Point a, Point b) { return a.x < b.x; });
  const auto [tl, bl] = p[1].y > p[0].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
  const auto [tr, br] = p[3].y > p[2].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
  return {tl, tr, br, bl};
}

// Twice the signed area (shoelace) gives the winding, so each edge's signed distance can be tested
// the same way for either corner order. Zero-length edges are skipped.
bool inside(const Quad& q, Point p, double margin) {
  double area2 = 0.0;
  for (int i = 0; i < 4; ++i) area2 += cross({0, 0}, q[i], q[(i + 1) % 4]);
  const double orient = area2 >= 0.0 ? 1.0 : -1.0;
  for (int i = 0; i < 4; ++i) {
    const Point a = q[i];
    const Point b = q[(i + 1) % 4];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0.0) continue;
    if (orient * cross(a, b, p) / len < -margin) return false;
  }
  return true;
}

// A non-positive w or h scales that coordinate to 0, so it always maps as 0.
Homography::Homography(double w, double h, const Quad& q)
    : sx_(w > 0.0 ? 1.0 / w : 0.0), sy_(h > 0.0 ? 1.0 / h : 0.0) {
  // The unit square onto the quad (Heckbert), the rectangle scaled onto the
  // unit square first.
  const double sum_x = q[0].x - q[1].x + q[2].x - q[3].x;
  const double sum_y = q[0].y - q[1].y + q[2].y - q[3].y;
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
  const double det = dx1 * dy2 - dx2 * dy1;
  g_ = h_ = 0.0;
  // Both sums zero means a parallelogram, and a zero det also falls back here; g_ and h_ stay 0,
  // making the map affine.
  if ((sum_x != 0.0 || sum_y != 0.0) && det != 0.0) {
    g_ = (sum_x * dy2 - dx2 * sum_y) / det;
    h_ = (dx1 * sum_y - sum_x * dy1) / det;
  }
  // Chosen so that unit (0,0), (1,0), (1,1) and (0,1) land on q[0], q[1], q[2] and q[3]. At (1,0):
  // x = (a_ + c_) / (1 + g_) = q[1].x.
  a_ = q[1].x - q[0].x + g_ * q[1].x;
  b_ = q[3].x - q[0].x + h_ * q[3].x;
  c_ = q[0].x;
  d_ = q[1].y - q[0].y + g_ * q[1].y;
  e_ = q[3].y - q[0].y + h_ * q[3].y;
  f_ = q[0].y;
}

Point Homography::operator()(double x, double y) const {
  const double u = x * sx_;
  const double v = y * sy_;
  const double z = g_ * u + h_ * v + 1.0;
  return {(a_ * u + b_ * v + c_) / z, (d_ * u + e_ * v + f_) / z};
}

}  // namespace corvane::ocr
