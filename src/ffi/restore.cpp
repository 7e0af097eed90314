#include "ffi/restore.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/regex.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "detect/finding.h"
#include "ops/routing.h"

namespace corvane::ffi {

namespace {

using base::Secret;
using detect::EntityKind;

// The English name an assistant may give a kind instead of its key.
struct Alias {
  EntityKind kind;
  std::string_view name;
};
constexpr Alias kAliases[] = {
    {EntityKind::Persona, "PERSON"},          {EntityKind::Cf, "TAX_CODE"},
    {EntityKind::Piva, "VAT_NUMBER"},         {EntityKind::Carta, "CARD"},
    {EntityKind::Telefono, "PHONE"},          {EntityKind::Indirizzo, "ADDRESS"},
    {EntityKind::Cap, "POSTCODE"},            {EntityKind::Comune, "CITY"},
    {EntityKind::LuogoNascita, "BIRTHPLACE"}, {EntityKind::DataNascita, "BIRTH_DATE"},
    {EntityKind::Targa, "PLATE"},             {EntityKind::Documento, "DOCUMENT"},
    {EntityKind::Organizzazione, "ORGANIZATION"}, {EntityKind::Ip, "IP_ADDRESS"},
    {EntityKind::Data, "DATE"},
};

// Every name of a kind (key or alias), upper case with "_" between words.
std::vector<std::pair<std::string, EntityKind>> kind_names() {
  std::vector<std::pair<std::string, EntityKind>> names;
  for (int i = 0; i < detect::kEntityKindCount; ++i) {
    const auto kind = static_cast<EntityKind>(i);
    names.emplace_back(std::string(detect::key(kind)), kind);
  }
  for (const Alias& a : kAliases) names.emplace_back(std::string(a.name), a.kind);
  return names;
}

// One alternation of every name, the longest first, with any of "_", "-"
// or a blank between the words of a name.
std::string names_pattern() {
  std::vector<std::string> names;
  for (const auto& [name, kind] : kind_names()) {
    std::string p;
    for (const char c : name) p += c == '_' ? std::string("[_\\- ]") : std::string(1, c);
    names.push_back(std::move(p));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

// Groups: square 1-3, round 4-6 (name, separator, number), bare 7-8.
const base::Regex& placeholder_regex() {
  static const base::Regex re = [] {
    const std::string names = names_pattern();
    const std::string number = "([1-9][0-9]{0,4})";
    return base::Regex::must("(?i)\\[(" + names + ")([_\\- ])" + number + "\\]" + "|\\((" +
                             names + ")([_\\- ])" + number + "\\)" + "|(?<!\\w)(" + names + ")_" +
                             number + "(?!\\w)");
  }();
  return re;
}

// The kind a written name stands for. Unicode caseless matching also lets
// through a few letters that are not ASCII («ſ» for «s»): no kind of ours.
std::optional<EntityKind> kind_of_name(std::string_view written) {
  static const auto names = kind_names();
  std::string name(written);
  for (char& c : name) {
    if (c == '-' || c == ' ') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [n, kind] : names) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// A bare placeholder's stretch widened by the brackets left of its deformed
// form: "[CF_1" and "CF_1]" lose their half bracket with it, "[CF_1)" and
// "(CF_1]" both. A lone round bracket is prose ("(vedi CF_1)" keeps its
// pair), and so is a "]" closing a "[" opened before the placeholder.
std::pair<std::size_t, std::size_t> with_brackets(std::string_view run, std::size_t start, std::size_t end) {
  const char before = start > 0 ? run[start - 1] : '\0';
  const char after = end < run.size() ? run[end] : '\0';
  const bool opens = before == '[' || before == '(';
  const bool closes = after == ']' || after == ')';
  if (opens && closes) return {start - 1, end + 1};
  if (before == '[') return {start - 1, end};
  if (after == ']') {
    const std::string_view left = run.substr(0, start);
    const std::size_t open = left.rfind('[');
    const bool pending = open != std::string_view::npos &&
                         (left.rfind(']') == std::string_view::npos || left.rfind(']') < open);
    if (!pending) return {start, end + 1};
  }
  return {start, end};
}

// One restored stretch of the text.
struct Put {
  std::size_t start;
  std::size_t end;
  std::size_t entry;
};

// Where the key's placeholders stand in `text`, with the counts and lists.
struct Plan {
  std::vector<Put> puts;
  RestoreResultDto counts;  // text left empty
};

Plan plan(std::string_view text, const std::vector<MappingEntryDto>& key, bool lenient) {
  std::unordered_map<std::string_view, std::size_t> by_token;
  for (std::size_t i = 0; i < key.size(); ++i) by_token.emplace(key[i].token.view(), i);
  std::vector<bool> met(key.size(), false);
  Plan p;
  const base::Regex& re = placeholder_regex();
  base::for_each_valid_run(text, [&](std::size_t offset, std::string_view run) {
    for (const base::Match& m : re.find_all(run)) {
      const std::size_t g = m.has(1) ? 1 : m.has(4) ? 4 : 7;
      const std::optional<EntityKind> kind = kind_of_name(m.group(run, g));
      if (!kind) continue;
      const std::string_view number = m.group(run, g == 7 ? 8 : g + 2);
      Secret token("[");
      token += detect::key(*kind);
      token += "_";
      token += number;
      token += "]";
      const bool exact = run.substr(m.start, m.end - m.start) == token.view();
      const auto found = by_token.find(token.view());
      if (found == by_token.end()) {
        // Of ours but not in the key; a deformed one of no entry is left alone.
        if (exact && std::find(p.counts.unknown.begin(), p.counts.unknown.end(), token) ==
                         p.counts.unknown.end()) {
          p.counts.unknown.push_back(std::move(token));
        }
        continue;
      }
      met[found->second] = true;
      if (!exact && !lenient) {
        ++p.counts.pending_deformed;
        continue;
      }
      ++p.counts.restored;
      const auto [start, end] = g == 7 ? with_brackets(run, m.start, m.end) : std::pair{m.start, m.end};
      p.puts.push_back({offset + start, offset + end, found->second});
    }
  });
  for (std::size_t i = 0; i < key.size(); ++i) {
    // A token the key lists twice is counted at its first entry.
    if (!met[i] && by_token.at(key[i].token.view()) == i) p.counts.not_found.push_back(key[i].token);
  }
  return p;
}

// The text with the plan's stretches replaced by their originals.
Secret apply(std::string_view text, const std::vector<MappingEntryDto>& key, const Plan& p) {
  std::size_t size = text.size();
  for (const Put& put : p.puts) size += key[put.entry].original.size();
  Secret out;
  out.reserve(size);
  std::size_t at = 0;
  for (const Put& put : p.puts) {
    out += text.substr(at, put.start - at);
    out += key[put.entry].original;
    at = put.end;
  }
  out += text.substr(at);
  return out;
}

}  // namespace

RestoreResultDto restore_text(std::string_view text, const std::vector<MappingEntryDto>& key,
                              bool lenient) {
  Plan p = plan(text, key, lenient);
  p.counts.text = apply(text, key, p);
  return std::move(p.counts);
}

base::Result<RestoreDocumentResultDto> restore_document(std::string_view bytes,
                                                        std::string_view extension,
                                                        const std::vector<MappingEntryDto>& key,
                                                        bool lenient) {
  base::Result<document::HandlerPtr> handler = ops::open_document(bytes, extension);
  if (!handler) return std::move(handler).take_error();
  const std::string_view text = (*handler)->text();
  Plan p = plan(text, key, lenient);

  // The replacements view the key's originals: no copy of them to wipe.
  std::vector<document::Replacement> replacements;
  replacements.reserve(p.puts.size());
  for (const Put& put : p.puts) {
    document::Replacement& r = replacements.emplace_back();
    r.replacement = key[put.entry].original.str();
    r.start = put.start;
    r.end = put.end;
  }
  base::Result<std::string> written = (*handler)->write_output(replacements);
  if (!written) return std::move(written).take_error();
  RestoreDocumentResultDto out;
  out.bytes.data = Secret(std::move(*written));
  out.ext = Secret((*handler)->format());
  p.counts.text = apply(text, key, p);
  out.result = std::move(p.counts);
  return out;
}

}  // namespace corvane::ffi
