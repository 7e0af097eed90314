#include "io/xmlzip/links.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/fold.h"
#include "base/secret.h"
#include "base/unicode.h"

namespace corvane::io {

namespace {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value with its character and entity references resolved; used on raw
// attribute values, which the transforms receive as written.
std::string decode_references(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi != std::string_view::npos) {
        out += resolve_reference(raw.substr(i + 1, semi - i - 1));
        i = semi;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

// `needle` occurs in `hay` with no letter or digit right before or after it.
bool occurs_as_word(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return false;
  for (std::size_t pos = hay.find(needle); pos != std::string_view::npos;
       pos = hay.find(needle, pos + 1)) {
    const std::size_t end = pos + needle.size();
    const bool before_ok =
        pos == 0 || !base::is_alnum(base::decode_utf8(hay, base::prev_char_start(hay, pos)).cp);
    const bool after_ok = end >= hay.size() || !base::is_alnum(base::decode_utf8(hay, end).cp);
    if (before_ok && after_ok) return true;
  }
  return false;
}

bool candidate_matches(std::string_view value, std::string_view original,
                       std::string_view folded_original) {
  if (base::char_count(folded_original) >= 8) {
    return base::fold_alnum(value).find(folded_original) != std::string::npos;
  }
  const base::Secret needle = base::to_lower(base::trim_white_space(original));
  return occurs_as_word(base::Secret(base::to_lower(value)), needle);
}

}  // namespace

bool has_percent_escape(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos && i + 2 < s.size();
       i = s.find('%', i + 1)) {
    if (hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) return true;
  }
  return false;
}

std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_digit(value[i + 1]);
      const int lo = hex_digit(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

std::optional<std::string> external_target_rule(std::string_view raw) {
  const std::string v = base::ascii_lower(raw);
  if (v.starts_with("mailto:")) return std::string("mailto:");
  if (v.starts_with("file:")) return std::string();
  if (v.starts_with("\\\\")) return std::string();
  if (v.size() >= 2 && v[1] == ':') return std::string();
  // LibreOffice writes a link to a local file as a path relative to the
  // document ("../../C:/Users/..."): still a drive path once the leading
  // parent and current folder steps are passed.
  std::string_view rest = v;
  while (rest.starts_with("../") || rest.starts_with("./")) rest.remove_prefix(rest.find('/') + 1);
  if (rest.size() != v.size() && rest.size() >= 2 && rest[1] == ':') return std::string();
  // A path into a user's folder names the user: "/C:/..." as some writers
  // put a drive path, "/Users/..." and "/home/...", also climbed into from
  // the document's folder ("../../home/...").
  if (v.size() >= 3 && v[0] == '/' && v[2] == ':') return std::string();
  if (v.starts_with("/users/") || v.starts_with("/home/")) return std::string();
  if (rest.size() != v.size() && (rest.starts_with("users/") || rest.starts_with("home/"))) {
    return std::string();
  }
  static constexpr std::array<std::string_view, 5> kTemplates = {".dotx", ".dotm", ".dot", ".xltx",
                                                                 ".xltm"};
  for (const std::string_view ext : kTemplates) {
    if (v.ends_with(ext)) return std::string();
  }
  return std::nullopt;
}

bool link_target_matches(std::string_view raw_target, std::string_view original) {
  const base::Secret folded = base::fold_alnum(original);
  if (folded.empty()) return false;
  if (candidate_matches(raw_target, original, folded)) return true;
  // A target written with references or %XX escapes ("Mario%20Rossi",
  // "%C3%A8") hides its letters from the comparison above.
  const std::string decoded = percent_decode(decode_references(raw_target));
  return decoded != raw_target && candidate_matches(decoded, original, folded);
}

RewrittenTag blank_matching_targets(XmlEventView tag, std::string_view attribute,
                                    const std::vector<std::string>& originals) {
  return rewrite_tag_attributes(
      tag, [&](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if (local != attribute) return std::nullopt;
        for (const std::string& original : originals) {
          if (link_target_matches(raw, original)) return std::string("about:blank");
        }
        return std::nullopt;
      });
}

std::vector<std::string> replaced_originals(std::string_view text,
                                            const std::vector<document::Replacement>& replacements) {
  // Duplicates are left out before anything is copied, so every copy made
  // is one the caller wipes.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> originals;
  for (const document::Replacement& r : replacements) {
    if (r.start >= r.end || r.end > text.size()) continue;
    if (!base::is_char_boundary(text, r.start) || !base::is_char_boundary(text, r.end)) continue;
    const std::string_view value = text.substr(r.start, r.end - r.start);
    if (seen.insert(value).second) originals.emplace_back(value);
  }
  return originals;
}

XmlEdit empty_matching_attributes(XmlEvents events, const NamePredicate& select,
                                  std::initializer_list<std::string_view> locals,
                                  const std::vector<std::string>& originals) {
  if (originals.empty()) return XmlEdit{std::move(events), 0};
  return rewrite_attributes(
      std::move(events), select,
      [&](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if (std::find(locals.begin(), locals.end(), local) == locals.end()) return std::nullopt;
        for (const std::string& original : originals) {
          if (link_target_matches(raw, original)) return std::string();
        }
        return std::nullopt;
      });
}

}  // namespace corvane::io
