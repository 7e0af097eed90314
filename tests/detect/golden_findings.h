// Golden finding lists for the fixture documents of tests/data/detect: one
// finding per line, "KIND<TAB>source<TAB>accettato|proposto<TAB>text", in
// text order; a line feed in a text is written \n and a backslash \\; lines
// beginning with # are comments. A line beginning with ~ is a tolerated
// finding: a known wrong one the detector still makes, accepted whether it
// is found or not, so that a list never presents a wrong span as expected.
// A test compares its findings with the list and, on any difference, shows
// the missing and the extra lines and the whole list it got, ready to be
// reviewed and pasted.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::golden {

inline std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string line(std::string_view kind, std::string_view source, bool accepted,
                        std::string_view text) {
  std::string out(kind);
  out += '\t';
  out += source;
  out += accepted ? "\taccettato\t" : "\tproposto\t";
  out += escape(text);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace detail {
// The lines of a golden file that begin with ~ (without it) when `tolerated`,
// else the finding lines; comments and empty lines dropped.
inline std::vector<std::string> golden_lines(const std::string& path, bool tolerated) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    if ((l[0] == '~') != tolerated) continue;
    lines.push_back(tolerated ? l.substr(1) : l);
  }
  return lines;
}
}  // namespace detail

// The expected finding lines of a golden file.
inline std::vector<std::string> read_lines(const std::string& path) {
  return detail::golden_lines(path, false);
}

// The tolerated finding lines of a golden file, without their ~.
inline std::vector<std::string> read_tolerated(const std::string& path) {
  return detail::golden_lines(path, true);
}

// Empty when equal once the tolerated lines are left out of what was got;
// otherwise what is missing, what is extra and the list got (tolerated
// lines marked with their ~).
inline std::string difference(const std::vector<std::string>& expected,
                              const std::vector<std::string>& actual,
                              const std::vector<std::string>& tolerated = {}) {
  const auto is_tolerated = [&](const std::string& l) {
    return std::find(tolerated.begin(), tolerated.end(), l) != tolerated.end();
  };
  std::vector<std::string> a;
  std::copy_if(actual.begin(), actual.end(), std::back_inserter(a),
               [&](const std::string& l) { return !is_tolerated(l); });
  if (expected == a) return {};
  std::vector<std::string> e = expected, missing, extra;
  std::sort(e.begin(), e.end());
  std::sort(a.begin(), a.end());
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
  std::ostringstream os;
  if (missing.empty() && extra.empty()) os << "same findings in another order\n";
  for (const std::string& l : missing) os << "missing: " << l << "\n";
  for (const std::string& l : extra) os << "extra:   " << l << "\n";
  os << "got, in order:\n";
  for (const std::string& l : actual) os << (is_tolerated(l) ? "~" : "") << l << "\n";
  return os.str();
}

}  // namespace corvane::golden
