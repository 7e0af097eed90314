/*
 * Tests anonymize_document end to end. A fake plain-text handler stands in for a document,
 * findings are placed on chosen occurrences, and the returned masked text, output bytes, mapping,
 * notes and leaks are compared with expected values. Global operator new and delete are replaced
 * so that every block records its size; while a flag is set around one call, freed blocks that
 * still hold a watched value are counted. Parameterised suites cover shielding by unaccepted
 * findings, window edges of the value search, handler failures, released memory, and reversible
 * round trips on fixture files from the test data directory.
 */
#include "engine/anonymize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/unicode.h"
#include "read_file.h"

// --- A checking allocator ------------------------------------------------------
//
// Every operator new block carries its size in a header, so operator delete
// can look at the whole block before giving it back. While checking is on,
// a freed block that still holds one of the markers (the values being
// replaced) is counted. Blocks already allocated when checking starts are
// not the call's copies and are expected to outlive it. It is off unless a test turns it on around the one
// call it checks, so the rest of this program runs unaffected.
namespace leakcheck {

// The header is at least as wide as max_align_t's alignment so that the address handed out past it
// keeps malloc's alignment. For example, with 16-byte alignment and an 8-byte size_t the header is
// 16 bytes, and only its first 8 hold the size.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);
// Caps the three parallel marker arrays below; watch fills one slot per marker it is given.
constexpr int kMaxMarkers = 8;

// Read with relaxed ordering on every allocation and release. Tests set it just before the checked
// call and clear it just after.
std::atomic<bool> checking{false};
// One counter per marker slot, atomic because blocks may be freed on any thread during the call.
std::atomic<int> hits[kMaxMarkers];
// Pointers to the watched strings, kept without copying, so they must outlive the check; string
// literals do.
const char* markers[kMaxMarkers];
std::size_t marker_lengths[kMaxMarkers];
int marker_count = 0;

// Counts at most one hit per marker per block, however often the marker occurs in it. A marker
// longer than the block is skipped before the search runs.
void scan(const void* block, std::size_t size) {
  for (int i = 0; i < marker_count; ++i) {
    if (marker_lengths[i] <= size && memmem(block, size, markers[i], marker_lengths[i]) != nullptr) {
      hits[i].fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// The caller's n bytes follow a header that holds n. The caller gets the address past the header,
// and release steps back over it to find both the size and the pointer malloc returned.
void* allocate(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  // Throwing matches what plain operator new must do on failure; the nothrow overloads catch this
  // and return null instead.
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  // A block handed out while checking starts zeroed, so whatever a freed
  // block holds was written during the checked call, not left by an earlier
  // user of the same memory.
  if (checking.load(std::memory_order_relaxed)) std::memset(static_cast<char*>(p) + kHeader, 0, n);
  return static_cast<char*>(p) + kHeader;
}

// A null pointer is ignored, as delete requires. Otherwise only the caller's own bytes are
// scanned, never the header, and then the whole block from its base is freed.
void release(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  if (checking.load(std::memory_order_relaxed)) scan(p, *reinterpret_cast<std::size_t*>(base));
  std::free(base);
}

// Markers are string literals: setting them allocates nothing.
void watch(std::initializer_list<const char*> list) {
  // Resets the slot count and each slot's counter, so the next report covers only what is freed
  // after this call.
  marker_count = 0;
  for (const char* m : list) {
    markers[marker_count] = m;
    marker_lengths[marker_count] = std::strlen(m);
    hits[marker_count].store(0);
    ++marker_count;
  }
}

// "marker ×n" for every marker found in released memory.
std::string report() {
  // An empty string means no freed block held any watched value, which is what the released-memory
  // tests expect. For example, one freed copy of a single marker gives "marker x1; ".
  std::string out;
  for (int i = 0; i < marker_count; ++i) {
    if (hits[i].load() > 0) out += std::string(markers[i]) + " x" + std::to_string(hits[i].load()) + "; ";
  }
  return out;
}

}  // namespace leakcheck

// These replace the global operators for the whole test binary, gtest and the standard library
// included. Every form of new therefore goes through allocate, and every form of delete goes
// through release.
void* operator new(std::size_t n) { return leakcheck::allocate(n); }
void* operator new[](std::size_t n) { return leakcheck::allocate(n); }
// The nothrow forms turn the bad_alloc thrown by allocate into a null return.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return leakcheck::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return leakcheck::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
// The sized and nothrow delete forms ignore their extra argument; the size comes from the header
// instead.
void operator delete(void* p) noexcept { leakcheck::release(p); }
void operator delete[](void* p) noexcept { leakcheck::release(p); }
void operator delete(void* p, std::size_t) noexcept { leakcheck::release(p); }
void operator delete[](void* p, std::size_t) noexcept { leakcheck::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { leakcheck::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { leakcheck::release(p); }

namespace corvane::engine {

// Lets gtest print a Leak as its message and byte range when an expectation on leaks fails.
void PrintTo(const Leak& l, std::ostream* os) {
  *os << "{«" << l.message << "» " << l.start << "-" << l.end << "}";
}

namespace {

using detect::EntityKind;
using detect::Finding;
using detect::ReviewState;
using mask::AnonymizationMode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A plain-text document: the output is the text with the replacements applied
// (overlapping or out-of-range ones passed over), followed by `hidden`, which
// stands for content a reader of the file finds outside the document text
// (an attribute, metadata). Its own buffers are sized so that it frees no
// copy of anything itself.
class FakeTextHandler : public document::DocumentHandler {
 public:
  // text() returns a view of this stored copy, so findings built from doc.text() carry offsets
  // into the handler's own text.
  explicit FakeTextHandler(std::string text) : text_(std::move(text)) {}

  // Appended after a newline at the end of the written output, so its values reach the output
  // bytes but never the masked text.
  std::string hidden;
  // Further texts of the output, each at its own place.
  std::vector<document::OutputText> places;
  // When set, write_output or output_texts fails with exactly this message; the failure tests
  // check that it is passed on unchanged.
  std::optional<std::string> write_error;
  std::optional<std::string> read_error;
  std::vector<std::string> notes_list;
  // Mutable so the const write_output can count its calls; a test expects exactly one write when
  // there are no findings.
  mutable int writes = 0;

  std::string_view format() const override { return "txt"; }
  std::string_view text() const override { return text_; }

  // Applies the replacements in start order and passes over any that start before the end of the
  // last one applied, have start past end, or end past the text; then it appends hidden. For
  // example, on "abcdef" the replacements [1,3)->"X" and [2,4)->"Y" give "aXdef", because the
  // second starts at 2, which is below the cursor of 3.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override {
    ++writes;
    if (write_error) return base::fail(*write_error);
    // Reserving the full possible size up front keeps out from growing, so no partial copy of the
    // text is freed while memory is being checked.
    std::size_t room = text_.size() + hidden.size() + 1;
    for (const auto& r : replacements) room += r.replacement.size();
    std::string out;
    out.reserve(room);
    std::uint64_t cursor = 0;
    for (const document::Replacement& r : document::sorted_by_start(replacements)) {
      if (r.start < cursor || r.start > r.end || r.end > text_.size()) continue;
      out.append(text_, cursor, r.start - cursor);
      out.append(r.replacement);
      cursor = r.end;
    }
    // Copies the tail after the last applied replacement, or the whole text when none applied.
    out.append(text_, cursor);
    if (!hidden.empty()) out.append("\n").append(hidden);
    return out;
  }

  // The written bytes come first as a reading of the reviewed text (flag true), labelled "file di
  // prova", which is the place name the count-leak messages expect. The extra places follow in
  // their given order.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override {
    if (read_error) return base::fail(*read_error);
    std::vector<document::OutputText> texts;
    texts.push_back({std::string(bytes), "file di prova", true});
    texts.insert(texts.end(), places.begin(), places.end());
    return texts;
  }

  std::vector<std::string> notes() const override { return notes_list; }

 private:
  std::string text_;
};

// Builds a manual finding, accepted unless told otherwise, on the nth match of value counting from
// 0. Each search resumes one byte past the previous match. For example, in "Sala; Sala" with nth 1
// the finding gets start 6 and end 10. If the value is not found, the expectation fails.
Finding at(std::string_view text, std::string_view value, EntityKind kind,
           ReviewState review = ReviewState::Accepted, int nth = 0) {
  std::size_t pos = text.find(value);
  for (int i = 0; i < nth && pos != std::string_view::npos; ++i) pos = text.find(value, pos + 1);
  EXPECT_NE(pos, std::string_view::npos) << "«" << value << "» not in the text";
  Finding f;
  f.source = detect::FindingSource::Manuale;
  f.text = std::string(value);
  f.start = pos;
  f.end = pos + value.size();
  f.score = 1.0f;
  f.review = review;
  f.kind = kind;
  return f;
}

// One line per leak, streamed after failing expectations so the actual leaks are visible.
std::string describe(const std::vector<Leak>& leaks) {
  std::string s;
  for (const Leak& l : leaks) s += "«" + l.message + "» " + std::to_string(l.start) + "-" + std::to_string(l.end) + "\n";
  return s;
}

// Default mode is reversible with an empty seed. A failed result is recorded as a test failure and
// replaced by an empty outcome, so the caller's expectations still run.
AnonymizeOutcome run(const FakeTextHandler& handler, const std::vector<Finding>& findings,
                     AnonymizationMode mode = AnonymizationMode::Reversible,
                     const std::vector<mask::MappingEntry>& seed = {}) {
  base::Result<AnonymizeOutcome> r = anonymize_document(handler, findings, mode, seed);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : AnonymizeOutcome{};
}

// The exact singular count-leak message when one surplus copy sits in the single place the handler
// reports.
const char* const kOneSurplus =
    "1 occorrenza di un valore sostituito resta nel file (fuori dal testo revisionato): file di prova";

// A leak at a byte range of the text, carrying the engine's occurrence message.
Leak occurrence(std::uint64_t start, std::uint64_t end) {
  return Leak{std::string(kLeakOccurrence), start, end};
}

// --- The leak check ------------------------------------------------------------

TEST(Anonymize, EveryOccurrenceReplacedGivesTheOutput) {
  // With nth 1 the standalone surname is chosen, skipping the one inside the full name. The
  // uppercase full name has no finding, so the expansion must find it. All three stretches share
  // one mapping entry, whose variants list the other written forms in text order.
  FakeTextHandler doc("Il sig. Marco Quillard vive qui. Quillard paga. MARCO QUILLARD firma.");
  doc.notes_list = {"nota di apertura"};
  const AnonymizeOutcome out = run(doc, {at(doc.text(), "Marco Quillard", EntityKind::Persona),
                                         at(doc.text(), "Quillard", EntityKind::Persona, ReviewState::Accepted, 1)});
  EXPECT_THAT(out.leaks, IsEmpty()) << describe(out.leaks);
  EXPECT_EQ(out.text, "Il sig. [PERSONA_1] vive qui. [PERSONA_1] paga. [PERSONA_1] firma.");
  // With hidden empty the written output equals the masked text.
  EXPECT_EQ(out.output, out.text);
  ASSERT_EQ(out.mapping.size(), 1u);
  EXPECT_EQ(out.mapping[0].original, "Marco Quillard");
  EXPECT_THAT(out.mapping[0].variants, ElementsAre("Quillard", "MARCO QUILLARD"));
  EXPECT_THAT(out.notes, ElementsAre("nota di apertura"));
  EXPECT_EQ(out.format, "txt");
}

// The first "Neri" is a whole word and is replaced. The one in "NeriRoma" sits against the
// accepted "Roma", so it stays in clear and withholds the output.
TEST(Anonymize, ValueGluedToAnotherFindingEmptiesTheOutput) {
  const std::string text = "Il sig. Neri abita a NeriRoma.";
  FakeTextHandler doc(text);
  doc.notes_list = {"una nota"};
  const std::size_t glued = text.find("NeriRoma");
  const AnonymizeOutcome out = run(doc, {at(text, "Neri", EntityKind::Persona),
                                         at(text, "Roma", EntityKind::Comune)});
  // The leak covers the 4 bytes of the glued "Neri", starting where "NeriRoma" starts.
  EXPECT_EQ(out.leaks, std::vector<Leak>{occurrence(glued, glued + 4)}) << describe(out.leaks);
  EXPECT_TRUE(out.output.empty());
  // Everything else is still returned in full.
  EXPECT_EQ(out.text, "Il sig. [PERSONA_1] abita a Neri[COMUNE_1].");
  EXPECT_EQ(out.mapping.size(), 2u);
  EXPECT_THAT(out.notes, ElementsAre("una nota"));
  EXPECT_EQ(out.format, "txt");
}

// The first match of "Sala," is the second occurrence, in the company name. Its rejected finding
// keeps that occurrence in clear without it counting as a leak.
TEST(Anonymize, RejectedOccurrenceIsNoLeak) {
  const std::string text = "Sala firma. La ditta Sala, srl, paga.";
  FakeTextHandler doc(text);
  const AnonymizeOutcome out =
      run(doc, {at(text, "Sala", EntityKind::Persona),
                at(text, "Sala,", EntityKind::Organizzazione, ReviewState::Rejected)});
  EXPECT_THAT(out.leaks, IsEmpty()) << describe(out.leaks);
  EXPECT_EQ(out.output, "[PERSONA_1] firma. La ditta Sala, srl, paga.");
}

// An unaccepted finding keeps in clear only its own occurrence of a value:
// an accepted value written inside it, or across one of its ends, is
// replaced; where the expansion cannot replace it (glued to another
// finding), the output is withheld.
struct ShieldCase {
  std::string name;
  std::string text;
  std::vector<Finding> findings;
  // The expected masked text; the cases run irreversibly, so placeholders carry no number.
  std::string masked;
  std::vector<std::pair<std::string, int>> leaks;  // each glued value and its nth occurrence
};

class Shielding : public ::testing::TestWithParam<ShieldCase> {};

// Expected leaks are given as (value, nth) and turned into byte ranges through at. The output must
// be empty exactly when a leak is expected.
TEST_P(Shielding, OnlyItsOwnOccurrence) {
  const ShieldCase& c = GetParam();
  FakeTextHandler doc(c.text);
  const AnonymizeOutcome out = run(doc, c.findings, AnonymizationMode::Irreversible);
  EXPECT_EQ(out.text, c.masked);
  std::vector<Leak> expected;
  for (const auto& [value, nth] : c.leaks) {
    const Finding f = at(c.text, value, EntityKind::Persona, ReviewState::Accepted, nth);
    expected.push_back(occurrence(f.start, f.end));
  }
  EXPECT_EQ(out.leaks, expected) << describe(out.leaks);
  EXPECT_EQ(out.output.empty(), !expected.empty());
}

// Findings are placed on c.text after the text has been moved into the struct, so their offsets
// refer to the case's own copy.
ShieldCase shield_case(std::string name, std::string text,
                       std::vector<std::tuple<std::string, EntityKind, ReviewState, int>> spans,
                       std::string masked, std::vector<std::pair<std::string, int>> leaks = {}) {
  ShieldCase c{std::move(name), std::move(text), {}, std::move(masked), std::move(leaks)};
  for (const auto& [value, kind, review, nth] : spans) c.findings.push_back(at(c.text, value, kind, review, nth));
  return c;
}

// Short names keep the case tables readable.
constexpr ReviewState kYes = ReviewState::Accepted;
constexpr ReviewState kNo = ReviewState::Rejected;
constexpr ReviewState kMaybe = ReviewState::Proposed;

// In "Across" the rejected span begins inside the uppercase name and the name is still replaced.
// In "Exactly" the rejected span is that occurrence plus its period, so it stays in clear. In
// "ExactlyInsideAWiderOne" a rejected finding on the second "Napoli" itself keeps it in clear,
// even inside a wider rejected span.
INSTANTIATE_TEST_SUITE_P(
    Spans, Shielding,
    ::testing::Values(
        shield_case("Over", "Nato a Napoli. Studi di Napoli Federico II.",
                    {{"Napoli", EntityKind::LuogoNascita, kYes, 0},
                     {"Napoli Federico", EntityKind::Persona, kMaybe, 0}},
                    "Nato a [LUOGO_NASCITA]. Studi di [LUOGO_NASCITA] Federico II."),
        shield_case("OverRejected", "Nato a Napoli. Studi di Napoli Federico II.",
                    {{"Napoli", EntityKind::LuogoNascita, kYes, 0},
                     {"Studi di Napoli Federico II", EntityKind::Organizzazione, kNo, 0}},
                    "Nato a [LUOGO_NASCITA]. Studi di [LUOGO_NASCITA] Federico II."),
        shield_case("Across", "Anna Neri firma. ANNA NERI Rossi paga.",
                    {{"Anna Neri", EntityKind::Persona, kYes, 0},
                     {"NERI Rossi", EntityKind::Persona, kNo, 0}},
                    "[PERSONA] firma. [PERSONA] Rossi paga."),
        shield_case("Inside", "Anna Neri firma. Paga ANNA NERI.",
                    {{"Anna Neri", EntityKind::Persona, kYes, 0}, {"NERI", EntityKind::Persona, kNo, 0}},
                    "[PERSONA] firma. Paga [PERSONA]."),
        shield_case("Exactly", "Anna Neri firma. Paga ANNA NERI.",
                    {{"Anna Neri", EntityKind::Persona, kYes, 0},
                     {"ANNA NERI.", EntityKind::Persona, kNo, 0}},
                    "[PERSONA] firma. Paga ANNA NERI."),
        shield_case("ExactlyInsideAWiderOne", "Nato a Napoli. Studi di Napoli Federico II.",
                    {{"Napoli", EntityKind::LuogoNascita, kYes, 0},
                     {"Napoli Federico", EntityKind::Persona, kNo, 0},
                     {"Napoli", EntityKind::Comune, kNo, 1}},
                    "Nato a [LUOGO_NASCITA]. Studi di Napoli Federico II."),
        // Glued to an accepted finding inside an unaccepted one: the
        // expansion passes over it, the scan inside the unaccepted one does
        // not.
        shield_case("GluedInsideAnUnacceptedOne", "Il sig. Neri firma. Studi di NeriRoma srl.",
                    {{"Neri", EntityKind::Persona, kYes, 0},
                     {"Studi di NeriRoma srl", EntityKind::Organizzazione, kNo, 0},
                     {"Roma", EntityKind::Comune, kYes, 0}},
                    "Il sig. [PERSONA] firma. Studi di Neri[COMUNE] srl.", {{"Neri", 1}})),
    [](const auto& info) { return info.param.name; });

// The hidden attribute adds a copy of the name that the masked text does not account for. This
// gives one count leak, with a 0-0 range because count leaks carry no position, and the output is
// withheld.
TEST(Anonymize, SurplusInTheFileIsACountLeak) {
  FakeTextHandler doc("Relazione di Marco Quillard.");
  doc.hidden = "<meta autore=\"Marco Quillard\"/>";
  const AnonymizeOutcome out = run(doc, {at(doc.text(), "Marco Quillard", EntityKind::Persona)});
  EXPECT_EQ(out.leaks, (std::vector<Leak>{Leak{kOneSurplus, 0, 0}})) << describe(out.leaks);
  EXPECT_TRUE(out.output.empty());
  EXPECT_EQ(out.text, "Relazione di [PERSONA_1].");
}

// A count leak says how many occurrences are left, in Italian singular or
// plural, and where: every place outside the reviewed text that holds the
// value, and the readings of the reviewed text only when they hold more
// than the masked text shows; never a place whose name repeats the value.
TEST(Anonymize, CountLeakNamesThePlaces) {
  // Fixed singular and plural prefixes; each case appends the count, for the plural, and the list
  // of places.
  const std::string one = "1 occorrenza di un valore sostituito resta nel file (fuori dal testo revisionato): ";
  const std::string many = " occorrenze di un valore sostituito restano nel file (fuori dal testo revisionato): ";
  // One place per page from `from` to `to` inclusive, each holding the value and flagged as not a
  // reading of the reviewed text.
  auto pages = [](int from, int to) {
    std::vector<document::OutputText> out;
    for (int p = from; p <= to; ++p) out.push_back({"Marco Quillard", "pagina " + std::to_string(p), false});
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    bool second_rejected;  // the text's second «Marco Quillard» kept by the user
    std::vector<document::OutputText> places;
    std::string message;
  };
  const std::string signed_once = "Relazione di Marco Quillard.";
  const std::string signed_twice = "Marco Quillard firma; Marco Quillard paga.";
  // "six_places" and "eight_places" show that five places are named and the rest are summed up as
  // one other part or as "altre N parti". In "place_named_after_the_value" the file name's own
  // place is never shown, and a fixed message replaces the list.
  const std::vector<Case> cases = {
      {"metadata", signed_once, false,
       {{"Marco Quillard", "docProps/core.xml (proprietà del documento)", false}},
       one + "docProps/core.xml (proprietà del documento)"},
      {"plural_in_a_reading_of_the_text", signed_once, false,
       {{"Marco Quillard, Marco Quillard", "pagina 2", true}}, "2" + many + "pagina 2"},
      {"kept_occurrence_does_not_name_its_page", signed_twice, true,
       {{"Marco Quillard", "word/media/image1.png (metadati dell'immagine)", false}},
       one + "word/media/image1.png (metadati dell'immagine)"},
      {"kept_occurrence_outnumbered_names_every_reading", signed_twice, true,
       {{"Marco Quillard", "pagina 2", true}}, one + "file di prova, pagina 2"},
      {"place_named_after_the_value", signed_once, false,
       {{"word/media/Marco_Quillard.png", "word/media/Marco_Quillard.png (nome del file)", false},
        {"Marco Quillard", "word/media/Marco_Quillard.png (metadati dell'immagine)", false}},
       "2" + many + std::string(kLeakPlaceNamedAfterValue)},
      {"six_places", signed_once, false, pages(2, 7),
       "6" + many + "pagina 2, pagina 3, pagina 4, pagina 5, pagina 6 e un'altra parte del file"},
      {"eight_places", signed_once, false, pages(2, 9),
       "8" + many + "pagina 2, pagina 3, pagina 4, pagina 5, pagina 6 e altre 3 parti del file"},
  };
  // Each case gets a fresh handler. With second_rejected, the second occurrence gets a rejected
  // finding, so it is kept in clear in the text.
  for (const Case& c : cases) {
    FakeTextHandler doc(c.text);
    doc.places = c.places;
    std::vector<Finding> findings = {at(c.text, "Marco Quillard", EntityKind::Persona)};
    if (c.second_rejected) {
      findings.push_back(at(c.text, "Marco Quillard", EntityKind::Persona, ReviewState::Rejected, 1));
    }
    const AnonymizeOutcome out = run(doc, findings);
    EXPECT_EQ(out.leaks, (std::vector<Leak>{Leak{c.message, 0, 0}})) << c.name << "\n" << describe(out.leaks);
    EXPECT_TRUE(out.output.empty()) << c.name;
  }
}

// Three accepted occurrences of the surname plus one glued to "Roma". Each occurrence is its own
// entry of the value, so the one glued range is reported three times; 8 is the surname's length.
TEST(Anonymize, ValueMaskedThriceLeaksOncePerEntry) {
  const std::string text = "Quillard, Quillard, Quillard; QuillardRoma.";
  FakeTextHandler doc(text);
  const std::vector<Finding> findings = {
      at(text, "Quillard", EntityKind::Persona), at(text, "Quillard", EntityKind::Persona, ReviewState::Accepted, 1),
      at(text, "Quillard", EntityKind::Persona, ReviewState::Accepted, 2), at(text, "Roma", EntityKind::Comune)};
  const std::size_t glued = text.find("QuillardRoma");
  const AnonymizeOutcome out = run(doc, findings);
  const Leak leak = occurrence(glued, glued + 8);
  EXPECT_EQ(out.leaks, (std::vector<Leak>{leak, leak, leak})) << describe(out.leaks);
  EXPECT_TRUE(out.output.empty());
}

// The surname finding uses nth 1 to skip the copy inside the full name. It becomes a variant of
// the full name's entry, and the mapping's second entry is the city.
TEST(Anonymize, EachWrittenFormIsSearchedByItself) {
  const std::string text = "Giulia Quillard firma; Quillard paga; nota QuillardRoma.";
  FakeTextHandler doc(text);
  // The hidden copy holds both forms: each is counted by itself.
  doc.hidden = "Giulia Quillard";
  const AnonymizeOutcome out = run(doc, {at(text, "Giulia Quillard", EntityKind::Persona),
                                         at(text, "Quillard", EntityKind::Persona, ReviewState::Accepted, 1),
                                         at(text, "Roma", EntityKind::Comune)});
  const std::size_t glued = text.find("QuillardRoma");
  ASSERT_EQ(out.mapping.size(), 2u);
  EXPECT_THAT(out.mapping[0].variants, ElementsAre("Quillard"));
  // Expected leaks: the glued surname once, then one count leak for each written form, because the
  // hidden full name also contains the surname.
  EXPECT_EQ(out.leaks,
            (std::vector<Leak>{occurrence(glued, glued + 8), Leak{kOneSurplus, 0, 0},
                               Leak{kOneSurplus, 0, 0}}))
      << describe(out.leaks);
}

// The two findings overlap on "Neri" and are masked as one stretch. Its mapping original is their
// union, so no tail of the surname is left outside the placeholder.
TEST(Anonymize, OverlappingTailIsMaskedNotLeftInClear) {
  const std::string text = "Firmato: Giulia Neri Quillard, Roma.";
  FakeTextHandler doc(text);
  const AnonymizeOutcome out = run(doc, {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "Neri Quillard", EntityKind::Persona)});
  EXPECT_THAT(out.leaks, IsEmpty()) << describe(out.leaks);
  EXPECT_EQ(out.output, "Firmato: [PERSONA_1], Roma.");
  ASSERT_EQ(out.mapping.size(), 1u);
  EXPECT_EQ(out.mapping[0].original, "Giulia Neri Quillard");
}

// A value absorbed into a wider one that overlapped it is still a value of its
// own: a copy of it elsewhere in the file is a leak.
TEST(Anonymize, AbsorbedValueIsStillCountedInTheFile) {
  // The hidden attribute holds only the absorbed second value, which is enough for a count leak.
  const std::string text = "Firmato: Giulia Neri Quillard, Roma.";
  FakeTextHandler doc(text);
  doc.hidden = "<meta autore=\"Neri Quillard\"/>";
  const AnonymizeOutcome out = run(doc, {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "Neri Quillard", EntityKind::Persona)});
  EXPECT_EQ(out.leaks, (std::vector<Leak>{Leak{kOneSurplus, 0, 0}})) << describe(out.leaks);
  EXPECT_TRUE(out.output.empty());
}

// The value set by itself: the masked stretches in masking order, repeats
// as further entries of one value, then the accepted texts that are none of
// them (a rejected or empty finding adds nothing).
TEST(AnonymizeSteps, ValueSetIsTheStretchesThenTheAbsorbedValues) {
  // "Rossi" is masked twice, so it appears once in distinct with entries 1 and 2. The two
  // overlapping findings add their own texts as entries 3 and 4. The accepted "Rossi" finding and
  // the repeated "Giulia Neri" add nothing new, and neither do the rejected and empty findings.
  const std::string text = "Giulia Neri Quillard e Rossi; Rossi; Bianchi.";
  const std::vector<std::string_view> masked = {"Giulia Neri Quillard", "Rossi", "Rossi"};
  Finding empty = at(text, "Rossi", EntityKind::Persona);
  // Setting end equal to start makes a zero-length finding.
  empty.end = empty.start;
  const std::vector<Finding> expanded = {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "Neri Quillard", EntityKind::Persona),
                                         at(text, "Rossi", EntityKind::Persona),
                                         at(text, "Bianchi", EntityKind::Persona, ReviewState::Rejected),
                                         empty,
                                         at(text, "Giulia Neri", EntityKind::Persona)};
  const LeakValues values = leak_values(masked, expanded);
  EXPECT_THAT(values.distinct, ElementsAre("Giulia Neri Quillard", "Rossi", "Giulia Neri", "Neri Quillard"));
  EXPECT_THAT(values.entries_of, ElementsAre(ElementsAre(0u), ElementsAre(1u, 2u), ElementsAre(3u),
                                             ElementsAre(4u)));
}

// Random texts of names written in either case and with accents precomposed
// or apart, a few of them accepted: every occurrence of an accepted value
// that is canonically equivalent to it after case folding is replaced, or the
// output is withheld with a leak. Never both absent.
TEST(Anonymize, EveryEquivalentSpellingIsReplacedOrReported) {
  // Each name appears upper, lower and mixed case, with accents precomposed or combining. Short
  // words such as "Bo", "Li" and "e" also sit inside longer ones, so a replacement has to respect
  // whole words.
  const std::vector<std::string> words = {
      "Nicol\u00F2", "Nicolo\u0300", "NICOL\u00D2", "NICOLO\u0300", "nicol\u00F2", "Nicolo",
      "Ferrari",      "FERRARI",       "ferrari",      "Bo",            "BO",           "bo",
      "Bologna",      "Bob",           "R\u00E9",     "RE\u0301",     "Re\u0301",    "r\u00E9",
      "Regina",       "Li",            "LI",           "Lina",          "e",            "firma"};
  const std::vector<std::string> separators = {" ", ", ", ".\n", " - ", "; "};
  // Lowercase first, then decompose, so that precomposed and combining spellings of any case
  // compare equal.
  auto key = [](std::string_view w) { return base::nfd(base::to_lower(w)); };
  // The fixed seed makes all 400 rounds reproducible.
  std::mt19937 rng(22);
  int delivered = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> placed;  // start, word
    // Each text has 3 to 16 words.
    const int n = 3 + static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) {
      const std::string& w = words[rng() % words.size()];
      placed.emplace_back(text.size(), w);
      text += w;
      text += separators[rng() % separators.size()];
    }
    std::vector<Finding> findings;
    std::vector<std::string> accepted;
    for (const auto& [start, w] : placed) {
      // About one word in four is accepted; "e" and "firma" are filler and never are.
      if (rng() % 4 != 0 || w == "e" || w == "firma") continue;
      Finding f;
      f.source = detect::FindingSource::Manuale;
      f.text = w;
      f.start = start;
      f.end = start + w.size();
      f.score = 1.0f;
      f.review = ReviewState::Accepted;
      f.kind = EntityKind::Persona;
      findings.push_back(f);
      accepted.push_back(key(w));
    }
    FakeTextHandler doc(text);
    const AnonymizeOutcome out = run(doc, findings);
    // A round with leaks was withheld and reported, so there is no output to scan.
    if (!out.leaks.empty()) continue;  // withheld: reported
    ++delivered;
    // Delivered: no word of the output is an accepted value.
    std::string word;
    // Splits the output on the same separator characters used to build the text, and fails on any
    // word whose key equals an accepted key.
    auto check = [&] {
      if (word.empty()) return;
      for (const std::string& a : accepted) {
        ASSERT_NE(key(word), a) << "«" << word << "» left in «" << out.output << "» from «" << text << "»";
      }
      word.clear();
    };
    for (const char c : out.output) {
      if (c == ' ' || c == ',' || c == '.' || c == '\n' || c == '-' || c == ';') {
        check();
      } else {
        word.push_back(c);
      }
    }
    check();
  }
  // Whole words are found by the expansion itself: withholding is the
  // exception.
  EXPECT_GT(delivered, 350);
}

// Values are searched a window of text at a time: whatever window edge
// falls inside a repeated value, a leaking one or a placeholder of the
// output, the outcome is the same.
struct WindowCase {
  const char* name;
  std::string text;
  std::vector<std::pair<const char*, EntityKind>> accepted;  // first occurrences
  std::vector<document::OutputText> places;
  AnonymizationMode mode;
  // The expected output bytes, empty when the output is withheld.
  std::string output;
  std::vector<Leak> leaks;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowEdges : public ::testing::TestWithParam<WindowCase> {};

// Window sizes run from 1 byte to one past the text length, so an edge falls at every byte
// position. Each run must give identical output and leaks.
TEST_P(WindowEdges, SameOutcomeWhereverAnEdgeFalls) {
  const WindowCase& c = GetParam();
  FakeTextHandler doc(c.text);
  doc.places = c.places;
  std::vector<Finding> findings;
  for (auto [value, kind] : c.accepted) findings.push_back(at(c.text, value, kind));
  for (std::size_t window = 1; window <= c.text.size() + 1; ++window) {
    base::Result<AnonymizeOutcome> r = anonymize_document(doc, findings, c.mode, {}, window);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->output, c.output) << "window " << window;
    EXPECT_EQ(r->leaks, c.leaks) << "window " << window << "\n" << describe(r->leaks);
  }
}

// In "leaking_value", ", anche " puts the glued surname at byte 16, and its 8 bytes end at 24.
INSTANTIATE_TEST_SUITE_P(
    Anonymize, WindowEdges,
    ::testing::Values(
        // The second «Marco Quillard» is found by the expansion and replaced.
        WindowCase{"repeated_value", "Marco Quillard firma; poi MARCO QUILLARD paga.",
                   {{"Marco Quillard", EntityKind::Persona}}, {}, AnonymizationMode::Reversible,
                   "[PERSONA_1] firma; poi [PERSONA_1] paga.", {}},
        // Glued to the replaced «Roma», the second «Quillard» is no whole
        // word for the expansion but is one beside the placeholder.
        WindowCase{"leaking_value", "Quillard, anche QuillardRoma.",
                   {{"Quillard", EntityKind::Persona}, {"Roma", EntityKind::Comune}}, {},
                   AnonymizationMode::Reversible, "", {occurrence(16, 24)}},
        // «PERSONA», a replaced value, is no count where the engine wrote its
        // own placeholders, here one byte off those of the masked text.
        WindowCase{"placeholder", "PERSONA e Marco Quillard.",
                   {{"PERSONA", EntityKind::Comune}, {"Marco Quillard", EntityKind::Persona}},
                   {{"x[PERSONA] [COMUNE]", "indice", false}}, AnonymizationMode::Irreversible,
                   "[COMUNE] e [PERSONA].", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Even with no findings, the handler is written once and its bytes are checked, so the output is
// the unchanged text.
TEST(Anonymize, NoAcceptedValueStillChecks) {
  FakeTextHandler doc("Nessun dato qui.");
  const AnonymizeOutcome out = run(doc, {});
  EXPECT_THAT(out.leaks, IsEmpty());
  EXPECT_EQ(out.output, "Nessun dato qui.");
  EXPECT_EQ(doc.writes, 1);
}

// on_write selects which of the two handler hooks fails with the message.
struct FailureCase {
  const char* name;
  bool on_write;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AnonymizeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AnonymizeFailure, HandlerMessagePassedOnUnchanged) {
  const FailureCase& c = GetParam();
  FakeTextHandler doc("Marco Quillard.");
  (c.on_write ? doc.write_error : doc.read_error) = c.message;
  base::Result<AnonymizeOutcome> r = anonymize_document(
      doc, {at(doc.text(), "Marco Quillard", EntityKind::Persona)}, AnonymizationMode::Reversible, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Anonymize, AnonymizeFailure,
    ::testing::Values(FailureCase{"write_output", true, "scrittura del documento non riuscita"},
                      FailureCase{"output_texts", false, "archivio non valido: firma mancante"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- No copy of a replaced value in released memory -------------------------------

struct SecretCase {
  const char* name;
  std::string text;
  std::vector<std::pair<const char*, EntityKind>> accepted;
  std::string hidden;
  std::optional<std::string> write_error;
  std::optional<std::string> read_error;
  AnonymizationMode mode;
  bool leaks;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class ReleasedMemory : public ::testing::TestWithParam<SecretCase> {};

// Checks the checker itself. The marker is written at offset 10 of a 40-byte string, and checking
// is on only around the delete, so the one freed buffer gives exactly one hit.
TEST(ReleasedMemoryChecker, SeesAFreedCopy) {
  leakcheck::watch({"Quillard"});
  auto* copy = new std::string(40, '.');
  copy->replace(10, 8, "Quillard");
  leakcheck::checking = true;
  delete copy;
  leakcheck::checking = false;
  EXPECT_EQ(leakcheck::report(), "Quillard x1; ") << "the checker must see what it is meant to catch";
}

TEST_P(ReleasedMemory, NoReplacedValueLeftBehind) {
  const SecretCase& c = GetParam();
  FakeTextHandler doc(c.text);
  doc.hidden = c.hidden;
  doc.write_error = c.write_error;
  doc.read_error = c.read_error;
  std::vector<Finding> findings;
  for (auto [value, kind] : c.accepted) findings.push_back(at(c.text, value, kind));
  // A seeded entry whose original and variant are also watched, so the engine's handling of the
  // seed must leave no freed copies either.
  const std::vector<mask::MappingEntry> seed = {
      mask::MappingEntry("[PERSONA_4]", EntityKind::Persona, "Zeno Altobrandi", {"ALTOBRANDI Zeno"})};
  // Each watched value in the case forms it may take in copies.
  leakcheck::watch({"Quillard", "quillard", "QUILLARD", "SLANNA85M41F205W", "slanna85m41f205w",
                    "Altobrandi", "altobrandi"});

  // Only blocks freed during this call are scanned; the findings, handler and seed built above are
  // older.
  leakcheck::checking = true;
  base::Result<AnonymizeOutcome> r = anonymize_document(doc, findings, c.mode, seed);
  leakcheck::checking = false;

  EXPECT_EQ(leakcheck::report(), "");
  // The call succeeds exactly when neither handler error is set.
  EXPECT_EQ(r.ok(), !c.write_error && !c.read_error) << (r.ok() ? "" : r.error());
  if (r.ok()) {
    EXPECT_EQ(r->leaks.empty(), !c.leaks) << describe(r->leaks);
  }
}

const std::string kSecretText =
    "Il sig. Marco Quillard (CF SLANNA85M41F205W) e la moglie; Quillard firma; "
    "MARCO QUILLARD paga. Zeno Altobrandi assiste.";

// "output_texts_fails_after_leaky_output" writes bytes holding hidden copies and then fails to
// read them back. Even on that path, nothing freed may hold a watched value.
INSTANTIATE_TEST_SUITE_P(
    Anonymize, ReleasedMemory,
    ::testing::Values(
        SecretCase{"success_reversible", kSecretText,
                   {{"Marco Quillard", EntityKind::Persona}, {"SLANNA85M41F205W", EntityKind::Cf},
                    {"Quillard", EntityKind::Persona}, {"Zeno Altobrandi", EntityKind::Persona}},
                   "", std::nullopt, std::nullopt, AnonymizationMode::Reversible, false},
        SecretCase{"success_consistent", kSecretText,
                   {{"Marco Quillard", EntityKind::Persona}, {"SLANNA85M41F205W", EntityKind::Cf},
                    {"Quillard", EntityKind::Persona}, {"Zeno Altobrandi", EntityKind::Persona}},
                   "", std::nullopt, std::nullopt, AnonymizationMode::IrreversibleConsistent, false},
        SecretCase{"occurrence_leak", "Quillard, cioè Marco Quillard, anche QuillardRoma e SLANNA85M41F205W.",
                   {{"Marco Quillard", EntityKind::Persona}, {"Quillard", EntityKind::Persona},
                    {"Roma", EntityKind::Comune}, {"SLANNA85M41F205W", EntityKind::Cf}},
                   "", std::nullopt, std::nullopt, AnonymizationMode::Reversible, true},
        SecretCase{"count_leak", "Relazione di Marco Quillard, CF SLANNA85M41F205W.",
                   {{"Marco Quillard", EntityKind::Persona}, {"SLANNA85M41F205W", EntityKind::Cf}},
                   "<meta autore=\"Marco Quillard\" cf=\"SLANNA85M41F205W\"/>", std::nullopt, std::nullopt,
                   AnonymizationMode::Reversible, true},
        SecretCase{"write_output_fails", kSecretText,
                   {{"Marco Quillard", EntityKind::Persona}, {"SLANNA85M41F205W", EntityKind::Cf}},
                   "", std::string("scrittura non riuscita"), std::nullopt, AnonymizationMode::Reversible, false},
        SecretCase{"output_texts_fails_after_leaky_output", "Marco Quillard, SLANNA85M41F205W.",
                   {{"Marco Quillard", EntityKind::Persona}, {"SLANNA85M41F205W", EntityKind::Cf}},
                   "copia nascosta: Marco Quillard SLANNA85M41F205W", std::nullopt,
                   std::string("lettura non riuscita"), AnonymizationMode::Reversible, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Reversible round trip on fixture documents ------------------------------------

std::string read_fixture(const std::string& name) {
  // The fixture path is the CORVANE_TEST_DATA directory, then "/engine/", then the file name.
  return support::read_file(std::string(CORVANE_TEST_DATA) + "/engine/" + name);
}

// Puts back each entry's original for every copy of its token. The search resumes just past the
// inserted original, so text copied in is never rescanned. For example, "[PERSONA_1] e
// [PERSONA_1]" with original "Anna" resumes at byte 4 after the first replacement.
std::string restore(std::string text, const std::vector<mask::MappingEntry>& mapping) {
  for (const mask::MappingEntry& e : mapping) {
    for (std::size_t pos = text.find(e.token); pos != std::string::npos;
         pos = text.find(e.token, pos + e.original.size())) {
      text.replace(pos, e.token.size(), e.original);
    }
  }
  return text;
}

struct FixtureCase {
  const char* name;
  const char* file;
  std::vector<std::pair<const char*, EntityKind>> accepted;  // first occurrences
  // The expected mapping size; in both fixtures it equals the number of accepted values, so each
  // value has its own entry.
  std::size_t entries;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class FixtureRoundTrip : public ::testing::TestWithParam<FixtureCase> {};

// A reversible run on a fixture must give no leaks, and its output must equal the masked text.
// Restoring the masked text with the mapping must give back the fixture byte for byte.
TEST_P(FixtureRoundTrip, OriginalsComeBackByteForByte) {
  const FixtureCase& c = GetParam();
  const std::string text = read_fixture(c.file);
  ASSERT_FALSE(text.empty()) << c.file;
  FakeTextHandler doc(text);
  std::vector<Finding> findings;
  for (auto [value, kind] : c.accepted) findings.push_back(at(text, value, kind));
  const AnonymizeOutcome out = run(doc, findings);
  EXPECT_THAT(out.leaks, IsEmpty()) << describe(out.leaks);
  EXPECT_EQ(out.output, out.text);
  EXPECT_EQ(out.mapping.size(), c.entries);
  for (const mask::MappingEntry& e : out.mapping) {
    // restore puts back only each entry's original, so a variant would come back in the original's
    // spelling; the round trip needs every value written one way only.
    ASSERT_THAT(e.variants, IsEmpty()) << e.token;
    EXPECT_EQ(out.text.find(e.original), std::string::npos) << e.original << " left in clear";
  }
  EXPECT_EQ(restore(out.text, out.mapping), text);
}

// Each case lists first occurrences of one value per kind; the expansion must find any later
// copies for the masked text to contain none.
INSTANTIATE_TEST_SUITE_P(
    Anonymize, FixtureRoundTrip,
    ::testing::Values(
        FixtureCase{"letter", "lettera.txt",
                    {{"Marco Quillard", EntityKind::Persona}, {"Anna Sala", EntityKind::Persona},
                     {"SLANNA85M41F205W", EntityKind::Cf}, {"IT60X0542811101000000123456", EntityKind::Iban},
                     {"anna.sala@esempio.it", EntityKind::Email}, {"12/03/2024", EntityKind::Data}},
                    6},
        FixtureCase{"invoice", "fattura.txt",
                    {{"Ditta Bassetti Costruzioni S.r.l.", EntityKind::Organizzazione},
                     {"Via Garibaldi 12", EntityKind::Indirizzo}, {"20121", EntityKind::Cap},
                     {"Milano", EntityKind::Comune}, {"01234567890", EntityKind::Piva},
                     {"+39 02 1234567", EntityKind::Telefono}, {"Lucia Ferrandi", EntityKind::Persona}},
                    7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::engine
