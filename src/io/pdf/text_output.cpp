/*
 * Splits masked text into pages at "\n\n" and lines at "\n", then joins lines into paragraphs. The
 * first paragraph of each page after the first carries the page-break flag.
 */
#include "io/pdf/text_output.h"

#include "base/unicode.h"

namespace corvane::io {

namespace {

// The pieces of `s` between occurrences of `sep`, scanned from the left
// without overlap; empty pieces included.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  // Pieces can be empty: "a\n\nb" gives "a" and "b", and "" gives one empty piece.
  for (std::size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, from)) {
    pieces.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  pieces.push_back(s.substr(from));
  return pieces;
}

bool ends_sentence(std::string_view paragraph) {
  // Only called with a non-empty paragraph.
  const char last = paragraph.back();
  return last == ':' || last == ';' || last == '.' || last == '!' || last == '?';
}

bool starts_lower_case(std::string_view line) {
  return !line.empty() && base::is_lowercase(base::decode_utf8(line, 0).cp);
}

}  // namespace

std::vector<DocxParagraph> reflow_paragraphs(std::string_view masked) {
  std::vector<DocxParagraph> paragraphs;
  const std::vector<std::string_view> pages = split(masked, "\n\n");
  for (std::size_t k = 0; k < pages.size(); ++k) {
    std::string paragraph;
    bool page_break = true;
    const auto close = [&] {
      paragraphs.push_back({std::move(paragraph), page_break && k > 0});
      paragraph.clear();
      page_break = false;
    };
    std::vector<std::string_view> lines = split(pages[k], "\n");
    // split always returns at least one piece, so back() is valid here.
    if (lines.back().empty()) lines.pop_back();  // after a last line feed: no line
    for (std::string_view line : lines) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string_view trimmed = base::trim_white_space(line);
      if (trimmed.empty()) continue;
      if (paragraph.empty()) {
        paragraph.assign(trimmed);
      } else if (!ends_sentence(paragraph) && starts_lower_case(line)) {
        // A trailing hyphen is dropped with no space: "infor-" then "mation" gives "information".
        if (paragraph.back() == '-') {
          paragraph.pop_back();
        } else {
          paragraph.push_back(' ');
        }
        paragraph.append(trimmed);
      } else {
        close();
        paragraph.assign(trimmed);
      }
    }
    // A page with no text still yields one empty paragraph carrying its page break.
    if (!paragraph.empty() || page_break) close();
  }
  return paragraphs;
}

}  // namespace corvane::io
