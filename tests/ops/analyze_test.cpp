#include "ops/analyze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../bench/detect_corpus.h"
#include "../detect/golden_findings.h"
#include "base/unicode.h"
#include "detect/crf.h"

namespace corvane::ops {
namespace {

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    if (c.cp > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c.cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c.cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.cp));
    }
    pos += c.len;
  }
  return out;
}

Analysis analyze_ok(std::string_view text, std::string_view profile) {
  base::Result<Analysis> r = op_analyze(text, profile);
  if (!r.ok()) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return std::move(r).value();
}

// Every wire finding cuts its own text out of the analysed text, by its UTF-8
// offsets and by its UTF-16 offsets alike, and they come in text order.
void expect_slices_cut_the_text(std::string_view text, const Analysis& a) {
  const std::u16string wide = to_utf16(text);
  for (std::size_t i = 0; i < a.findings.size(); ++i) {
    const FindingJs& f = a.findings[i];
    ASSERT_LE(f.end, text.size()) << f.text;
    EXPECT_EQ(text.substr(f.start, f.end - f.start), f.text) << "UTF-8 slice of finding " << i;
    ASSERT_LE(f.u16_end, wide.size()) << f.text;
    EXPECT_TRUE(wide.substr(f.u16_start, f.u16_end - f.u16_start) == to_utf16(f.text))
        << "UTF-16 slice " << f.u16_start << "-" << f.u16_end << " of \"" << f.text << "\"";
    if (i > 0) {
      EXPECT_LE(a.findings[i - 1].end, f.start) << f.text;
    }
  }
}

// ---------------------------------------------------------------------------
// UTF-16 offsets and bands.

TEST(AnalyzeOp, Utf16PositionTableOfMixedWidths) {
  // a (1 byte), é (2), 😀 (4, two code units), b (1).
  const std::string_view text = "a\u00e9\U0001F600b";
  EXPECT_EQ(utf16_positions(text), (std::vector<std::uint64_t>{0, 1, 1, 2, 2, 2, 2, 4, 5}));
  EXPECT_EQ(utf16_positions("").size(), 1u);
}

TEST(AnalyzeOp, Utf16PositionOfADamagedByteCountsOneUnit) {
  EXPECT_EQ(utf16_positions("a\xff" "b"), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

struct BandRow {
  const char* name;
  float score;
  std::string_view band;
};

class Bands : public ::testing::TestWithParam<BandRow> {};

TEST_P(Bands, OfAScore) {
  EXPECT_EQ(confidence_band(GetParam().score), GetParam().band) << GetParam().score;
}

INSTANTIATE_TEST_SUITE_P(
    AnalyzeOp, Bands,
    ::testing::Values(BandRow{"HighFrom09", 0.9f, "high"}, BandRow{"One", 1.0f, "high"},
                      BandRow{"JustBelow09", 0.8999f, "medium"},
                      BandRow{"MediumFrom06", 0.6f, "medium"},
                      BandRow{"JustBelow06", 0.5999f, "low"}, BandRow{"Zero", 0.0f, "low"},
                      BandRow{"NotANumber", std::numeric_limits<float>::quiet_NaN(), "low"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeOp, Utf16OffsetsAfterCharactersOfEveryWidth) {
  const std::string text = "\U0001F4C4 Caff\u00e8 \u6771 scrivere a mario.rossi@esempio.it \U0001F600";
  const Analysis a = analyze_ok(text, "generico");
  ASSERT_EQ(a.findings.size(), 1u);
  const FindingJs& f = a.findings[0];
  EXPECT_EQ(f.kind, "EMAIL");
  const std::vector<std::uint64_t> table = utf16_positions(text);
  EXPECT_EQ(f.u16_start, table[f.start]);
  EXPECT_EQ(f.u16_end, table[f.end]);
  EXPECT_EQ(f.u16_start, 22u);  // 📄 counts two units, every other character one
  expect_slices_cut_the_text(text, a);
}

TEST(AnalyzeOp, Utf16OffsetsOfGeneratedTextsAgreeWithThePositionTable) {
  // The offsets are counted by a cursor that steps over ASCII a byte at a
  // time: on 1,000 generated texts of 1 KB to 8 KB with characters of every
  // width spliced in, each offset is the position table's.
  static const std::vector<std::string> wide = {"\u00E8", "\u6771", "\U0001F600", "\u00A0",
                                                "Nicol\u00F2 ", "\U0001F4C4 Rossi "};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    std::mt19937 rng(i);
    const std::size_t size = 1024 + rng() % (7 * 1024);
    std::string text = bench::detect_corpus(size, i).substr(0, size);
    while (!text.empty() && !base::is_valid_utf8(text)) text.pop_back();
    for (std::size_t k = 0; k < 1 + text.size() / 500; ++k) {
      std::size_t at = rng() % text.size();
      while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) ++at;
      text.insert(at, wide[rng() % wide.size()]);
    }
    const Analysis a = analyze_ok(text, "generico");
    const std::vector<std::uint64_t> table = utf16_positions(text);
    for (const FindingJs& f : a.findings) {
      ASSERT_EQ(f.u16_start, table[f.start]) << "text " << i;
      ASSERT_EQ(f.u16_end, table[f.end]) << "text " << i;
    }
  }
}

TEST(AnalyzeOp, Utf16OffsetsOfALongTextAgreeWithThePositionTable) {
  // A text long enough to be validated and given its records on several
  // threads, each run of findings with a cursor of its own: characters of
  // every width spliced in before about every hundredth byte.
  std::mt19937 rng(3);
  std::string text = bench::detect_corpus(400 * 1024, 5);
  static const std::vector<std::string> wide = {"\u00E8", "\u6771", "\U0001F600", "Nicol\u00F2 "};
  for (std::size_t k = 0; k < text.size() / 100; ++k) {
    std::size_t at = rng() % text.size();
    while (at < text.size() && !base::is_char_boundary(text, at)) ++at;
    text.insert(at, wide[rng() % wide.size()]);
  }
  ASSERT_TRUE(base::is_valid_utf8(text));
  const Analysis a = analyze_ok(text, "generico");
  ASSERT_GT(a.findings.size(), 100u);
  const std::vector<std::uint64_t> table = utf16_positions(text);
  for (const FindingJs& f : a.findings) {
    ASSERT_EQ(f.u16_start, table[f.start]) << f.text;
    ASSERT_EQ(f.u16_end, table[f.end]) << f.text;
  }
  expect_slices_cut_the_text(text, a);
}

TEST(AnalyzeOp, LongTextDamagedAnywhereIsRefused) {
  // A long text is validated in pieces: a damaged byte at either end of the
  // text and about each place it may be cut, a sequence cut short there or
  // at the end, are each refused.
  const std::string valid = bench::detect_corpus(512 * 1024, 2);
  ASSERT_TRUE(base::is_valid_utf8(valid));
  std::vector<std::size_t> places = {0, valid.size() - 1};
  for (std::size_t k = 1; k < 8; ++k) {
    for (const std::size_t d : {0, 1, 2}) places.push_back(valid.size() * k / 8 + d - 1);
  }
  for (const std::string_view damage : {"\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98"}) {
    for (const std::size_t at : places) {
      std::string text = valid;
      text.insert(std::min(at, text.size()), damage);
      ASSERT_FALSE(op_analyze(text, "generico").ok()) << "at " << at;
    }
    ASSERT_FALSE(op_analyze(valid + std::string(damage), "generico").ok());
  }
}

// ---------------------------------------------------------------------------
// Records, profiles, the detector.

TEST(AnalyzeOp, RecordOfAStrongFinding) {
  const Analysis a = analyze_ok("Scrivere a mario.rossi@esempio.it entro lunedì.", "generico");
  ASSERT_EQ(a.findings.size(), 1u);
  const FindingJs want{"EMAIL", "Email", 11, 33, 11, 33, "mario.rossi@esempio.it", 0.98f,
                       "high", true, "modello"};
  EXPECT_EQ(a.findings[0], want);
}

TEST(AnalyzeOp, PropagatedCopyOfAnAcceptedValueIsPreselected) {
  // Milano found after its postcode (0.92, accepted) and again, alone,
  // further on: 0.97 x 0.92 is below 0.9, a medium finding, but the value is
  // already accepted, so the copy is too.
  const std::string_view text = "Via Garibaldi 12\n20121 Milano (MI)\n\nMilano, 3 febbraio 2025\n";
  const Analysis a = analyze_ok(text, "generico");
  std::vector<FindingJs> propagated;
  for (const FindingJs& f : a.findings) {
    if (f.source == "propagazione") propagated.push_back(f);
  }
  ASSERT_EQ(propagated.size(), 1u);
  EXPECT_EQ(propagated[0].text, "Milano");
  EXPECT_EQ(propagated[0].kind, "COMUNE");
  EXPECT_EQ(propagated[0].score, 0.97f * 0.92f);
  EXPECT_EQ(propagated[0].band, "medium");
  EXPECT_TRUE(propagated[0].accepted);
}

struct ProfileRow {
  const char* name;
  std::string_view word;
  std::string_view text;
  DocKindJs kind;
};

class ProfileWord : public ::testing::TestWithParam<ProfileRow> {};

TEST_P(ProfileWord, GivesTheDocumentKind) {
  const ProfileRow& row = GetParam();
  EXPECT_EQ(analyze_ok(row.text, row.word).kind, row.kind);
}

constexpr std::string_view kMedical =
    "Referto della visita. Anamnesi: nulla da segnalare. Diagnosi: nessuna. Paziente collaborante.";

INSTANTIATE_TEST_SUITE_P(
    AnalyzeOp, ProfileWord,
    ::testing::Values(
        ProfileRow{"NamedProfile", "legale", kMedical, {"legale", "Legale / atto", 1.0f}},
        ProfileRow{"AutoClassifies", "auto", kMedical, {"sanitario", "Sanitario", 10.0f / 11.0f}},
        ProfileRow{"KeysAreExact", "Legale", kMedical, {"sanitario", "Sanitario", 10.0f / 11.0f}},
        ProfileRow{"EmptyWordClassifies", "", "buongiorno a tutti", {"generico", "Generico", 0.5f}},
        ProfileRow{"EmptyTextNamed", "fattura", "", {"fattura", "Fattura / preventivo", 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeOp, EmptyTextGivesNoFindings) {
  const Analysis a = analyze_ok("", "auto");
  EXPECT_TRUE(a.findings.empty());
  EXPECT_EQ(a.kind.code, "generico");
}

TEST(AnalyzeOp, TextNotInUtf8IsRefusedNotPassedOffAsClean) {
  base::Result<Analysis> r = op_analyze("mario.rossi@esempio.it \xc3\x28", "auto");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "il testo da analizzare non è in UTF-8 valido");
}

TEST(AnalyzeOp, DetectorIsBuiltOnceAndShared) {
  const detect::Detector* first = &process_detector();
  (void)analyze_ok("Tel. 02 8765 4321", "auto");
  (void)analyze_ok("Tel. 02 8765 4321", "auto");
  EXPECT_EQ(&process_detector(), first);
  EXPECT_EQ(first->patterns.size(), 11u);
  EXPECT_EQ(first->context_rules.size(), 17u);
  EXPECT_EQ(first->patterns.front().name, "it.codice_fiscale");
  EXPECT_EQ(first->context_rules.back().name, "organizzazione.forma_giuridica");
}

// ---------------------------------------------------------------------------
// The CRF switch: read once, when the process detector is built.

TEST(CrfSwitch, OnlyExactZeroTurnsTheStageOff) {
  struct Case {
    const char* name;
    const char* value;
    bool wanted;
  };
  const Case cases[] = {{"zero", "0", false},       {"double zero", "00", true},
                        {"space zero", " 0", true}, {"zero space", "0 ", true},
                        {"false", "false", true},   {"empty", "", true},
                        {"absent", nullptr, true},  {"not UTF-8", "\xff", true}};
  for (const Case& c : cases) EXPECT_EQ(crf_wanted(c.value), c.wanted) << c.name;
}

// In a freshly started copy of this program the process detector is built
// for the first time, under the value set there.
TEST(CrfSwitch, ReadOnceWhenTheProcessDetectorIsBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_CRF", "0", 1);
        const bool off = process_detector().crf == nullptr;
        setenv("CORVANE_CRF", "1", 1);
        const Analysis a = analyze_ok("Il sig. Mario Rossi e la sig.ra Anna Bianchi.", "auto");
        bool ner = false;
        for (const FindingJs& f : a.findings) ner = ner || f.source == "ner";
        std::exit(off && process_detector().crf == nullptr && !ner ? 10 : 20);
      },
      ::testing::ExitedWithCode(10), "");
  EXPECT_EXIT(
      {
        unsetenv("CORVANE_CRF");
        const bool on = process_detector().crf != nullptr;
        setenv("CORVANE_CRF", "0", 1);
        std::exit(on && process_detector().crf != nullptr ? 10 : 20);
      },
      ::testing::ExitedWithCode(10), "");
}

TEST(AnalyzeOp, ConcurrentCallsAgree) {
  const std::string text = golden::read_file(std::string(CORVANE_TEST_DATA) + "/detect/referto.txt");
  const Analysis alone = analyze_ok(text, "auto");
  std::vector<std::vector<FindingJs>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &text] { r = op_analyze(text, "auto")->findings; });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r == alone.findings);
}

// ---------------------------------------------------------------------------
// From text to Analysis on the fixture documents.

std::vector<std::string> analysis_lines(const Analysis& a) {
  std::vector<std::string> out{"profilo\t" + a.kind.code};
  for (const FindingJs& f : a.findings) {
    out.push_back(golden::line(f.kind, f.source, f.accepted, f.text));
  }
  return out;
}

class FixtureAnalysis : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureAnalysis, GivesTheListedFindingsWithExactSlices) {
  const std::string base = std::string(CORVANE_TEST_DATA) + "/detect/" + GetParam();
  const std::string text = golden::read_file(base + ".txt");
  ASSERT_FALSE(text.empty()) << base << ".txt";
  const Analysis a = analyze_ok(text, "auto");
  expect_slices_cut_the_text(text, a);
  for (const FindingJs& f : a.findings) {
    EXPECT_EQ(f.band, confidence_band(f.score)) << f.text;
    // A propagated copy of an accepted value is accepted at any score.
    if (f.source != "propagazione") {
      EXPECT_EQ(f.accepted, f.score >= 0.9f) << f.text;
    }
  }
  if (process_detector().crf) {
    const std::string diff = golden::difference(golden::read_lines(base + ".analysis"),
                                                analysis_lines(a),
                                                golden::read_tolerated(base + ".analysis"));
    EXPECT_TRUE(diff.empty()) << GetParam() << ".analysis differs:\n" << diff;
  }

  // Characters of two UTF-16 units before the text shift every UTF-16
  // offset by two per character, and the slices still cut exactly.
  const std::string shifted = "\U0001F4C4\U0001F4C4 " + text;
  const Analysis b = analyze_ok(shifted, "auto");
  expect_slices_cut_the_text(shifted, b);
}

INSTANTIATE_TEST_SUITE_P(Documents, FixtureAnalysis,
                         ::testing::Values("lettera", "referto", "contratto", "fattura", "cv"),
                         [](const auto& info) { return std::string(info.param); });

TEST(FixtureAnalyses, TogetherHoldEverySeventeenKinds) {
  std::set<std::string> seen;
  for (const char* name : {"lettera", "referto", "contratto", "fattura", "cv"}) {
    for (const std::string& l :
         golden::read_lines(std::string(CORVANE_TEST_DATA) + "/detect/" + name + ".analysis")) {
      seen.insert(l.substr(0, l.find('\t')));
    }
  }
  seen.erase("profilo");
  EXPECT_EQ(seen.size(), 17u);
}

// The lists are compared line by line above; this says what none may hold:
// a name of a person, place or organisation running past its line end.
TEST(FixtureAnalyses, NoNameHoldsALineBreak) {
  const std::set<std::string> names = {"PERSONA", "COMUNE", "LUOGO_NASCITA", "ORGANIZZAZIONE"};
  for (const char* name : {"lettera", "referto", "contratto", "fattura", "cv"}) {
    for (const char* list : {".detect", ".analysis"}) {
      for (const std::string& l :
           golden::read_lines(std::string(CORVANE_TEST_DATA) + "/detect/" + name + list)) {
        if (!names.contains(l.substr(0, l.find('\t')))) continue;
        EXPECT_EQ(l.find("\\n"), std::string::npos) << name << list << ": " << l;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::ops
