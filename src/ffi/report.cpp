/*
 * Builds the report text line by line into a Secret, tallying the reviewed findings overall, per
 * known kind and for type codes that match no kind. The whole text then goes through scrubbed, so
 * even the header lines and notes lose any finding's text. The helpers each format one part:
 * counts with Italian singular and plural, the mode's description, the output's SHA-256 in hex,
 * the local date, and the sheet-names note reduced to a number.
 */
#include "ffi/report.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "detect/finding.h"
#include "document/handler.h"
#include "engine/folded.h"
#include "ops/operations.h"

namespace corvane::ffi {

namespace {

using base::Secret;

struct Counts {
  std::size_t total = 0;
  std::size_t replaced = 0;
  std::size_t rejected = 0;
  std::size_t manual = 0;

  void add(const FindingDto& f) {
    ++total;
    // A finding is either replaced or rejected; a manual one is counted in addition, so manual
    // overlaps the other two.
    ++(f.accepted ? replaced : rejected);
    if (f.source == "manuale") ++manual;
  }
  std::string line() const {
    return std::to_string(total) + " in tutto, " + counted(replaced, "sostituito", "sostituiti") + ", " +
           counted(rejected, "rifiutato", "rifiutati") + ", " + counted(manual, "aggiunto", "aggiunti") + " a mano";
  }

  static std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular: 0 gives "0 rifiutati".
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
  }
};

std::string_view mode_text(std::string_view word) {
  switch (ops::parse_mode(word)) {
    case mask::AnonymizationMode::Irreversible:
      return "Irreversibile (etichette generiche, nessuna chiave)";
    case mask::AnonymizationMode::IrreversibleConsistent:
      return "Numerata (segnaposto numerati, nessuna chiave)";
    case mask::AnonymizationMode::Reversible:
      break;
  }
  return "Reversibile (segnaposto numerati e chiave di ripristino)";
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    // High nibble first: byte 0xA5 becomes "a5", so the 32-byte digest gives 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string local_time(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  std::array<char, 32> buf{};
  // Day/month/year with 24-hour time fits well within the 32-byte buffer.
  std::strftime(buf.data(), buf.size(), "%d/%m/%Y %H:%M", &tm);
  return buf.data();
}

// A note as the report shows it: the list of the sheets' names becomes
// their number (names joined by ", "), every other note stays as written.
Secret note_line(std::string_view note) {
  if (!note.starts_with(document::kSheetNamesNote)) return Secret(note);
  std::string_view names = note.substr(document::kSheetNamesNote.size());
  if (names.ends_with('.')) names.remove_suffix(1);
  std::size_t count = names.empty() ? 0 : 1;
  // The count is one more than the number of ", " separators: "A, B, C." loses its dot, has two
  // separators and gives 3; an empty list gives 0.
  for (std::size_t at = names.find(", "); at != std::string_view::npos; at = names.find(", ", at + 2)) {
    ++count;
  }
  return Secret(std::string(document::kSheetNamesNote) + std::to_string(count) + ".");
}

// Every occurrence of a finding's text in `report` replaced by its kind in
// brackets; where occurrences of two findings overlap, the earlier and then
// the longer one wins.
Secret scrubbed(std::string_view report, const std::vector<FindingDto>& findings) {
  struct Hit {
    engine::Span span;
    std::string_view label;
  };
  std::vector<Hit> hits;
  std::unordered_set<std::string_view> searched;
  for (const FindingDto& f : findings) {
    // Findings with the same text are searched once, under the first one's label.
    if (!searched.insert(f.text.view()).second) continue;  // the same text of another finding
    const std::optional<detect::EntityKind> kind = detect::from_key(f.type_code);
    const std::string_view label = kind ? detect::key(*kind) : "ALTRO";
    for (const engine::Span& s : engine::find_folded(report, f.text, true)) {
      hits.push_back({s, label});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    // Earlier start first, and at equal starts the longer span first, so the loop below keeps the
    // longer one.
    return a.span.start != b.span.start ? a.span.start < b.span.start : a.span.end > b.span.end;
  });
  Secret out;
  std::size_t at = 0;
  for (const Hit& h : hits) {
    // A hit starting inside a span already replaced is dropped: with [5,12), [5,9) and [10,15),
    // only [5,12) is kept.
    if (h.span.start < at) continue;
    out += report.substr(at, h.span.start - at);
    out += "[";
    out += h.label;
    out += "]";
    at = h.span.end;
  }
  out += report.substr(at);
  return out;
}

}  // namespace

ReportDto build_report(const ReportInput& in, std::time_t now) {
  Counts all;
  std::array<Counts, detect::kEntityKindCount> per_kind{};
  Counts other;
  for (const FindingDto& f : in.findings) {
    all.add(f);
    const std::optional<detect::EntityKind> kind = detect::from_key(f.type_code);
    (kind ? per_kind[static_cast<std::size_t>(*kind)] : other).add(f);
  }

  Secret text;
  text += "CORVANE - Report di anonimizzazione\n\n";
  text += "Data: " + local_time(now) + "\n";
  text += "Versione del motore: " CORVANE_VERSION "\n";
  text += "Origine: ";
  text += in.source_label;
  text += "\nFile prodotto: .";
  text += in.out_ext;
  text += ", " + std::to_string(in.out_bytes.size()) + " byte\n";
  text += "SHA-256 del file prodotto: " + sha256_hex(in.out_bytes) + "\n";
  text += "Modalità: ";
  text += mode_text(in.mode);
  text += "\n\nRilevamenti: " + all.line() + "\n";
  if (all.total > 0) {
    text += "\nPer tipo:\n";
    // Kinds with no finding are left out, and the listed ones follow the kinds' enumeration order.
    for (int i = 0; i < detect::kEntityKindCount; ++i) {
      const Counts& c = per_kind[static_cast<std::size_t>(i)];
      if (c.total == 0) continue;
      text += "- ";
      text += detect::label(static_cast<detect::EntityKind>(i));
      text += ": " + c.line() + "\n";
    }
    if (other.total > 0) text += "- Altro: " + other.line() + "\n";
  }
  if (!in.notes.empty()) {
    text += "\nNote:\n";
    for (const Secret& note : in.notes) {
      text += "- ";
      text += note_line(note);
      text += "\n";
    }
  }
  text += "\nQuesto report non contiene i dati originali.\n";
  return ReportDto{"report_anonimizzazione.txt", scrubbed(text, in.findings)};
}

}  // namespace corvane::ffi
