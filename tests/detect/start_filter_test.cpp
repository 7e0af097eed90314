// The start filters of the pattern rules against the plain expressions: the
// built-in rules, whose searches run only near the byte runs their matches
// hold, give the findings of the same expressions searched over the whole
// text, on generated texts dense in numbers, codes, separators and
// characters that are digits or letters outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>

#include "base/unicode.h"
#include "detect/contextual.h"
#include "detect/patterns.h"
#include "detect/start_filter.h"

namespace corvane::detect {
namespace {

// The built-in rules with every expression wrapped in a group that changes
// nothing it matches: no filter knows them, so they search everywhere. The
// e-mail rule keeps its own search.
std::vector<PatternRule> unfiltered_rules() {
  std::vector<PatternRule> rules;
  for (const PatternRule& r : builtin_pattern_rules()) {
    PatternRule copy = r;
    if (r.name != "email") copy.regex = base::Regex::must("(?:" + r.regex.pattern() + ")");
    rules.push_back(std::move(copy));
  }
  return rules;
}

constexpr const char* kPieces[] = {
    "RSSMRA85T10A562S", "rssmra85t10a562s", "RSSMRA85T1OA562S", "IT60X0542811101000000123456",
    "IT60 X054 2811 1010 0000 0123 456", "IT 12345678901", "IT12345678901", "12345678901",
    "4111 1111 1111 1111", "4111-1111-1111-1111", "4111111111111111", "5500 0000 0000 0004",
    "+39 333 1234567", "0039 06 1234 5678", "333.123.4567", "06-1234-5678", "+393331234567",
    "AB 123 CD", "AB123CD", "CA12345AB", "AX1234567", "192.168.1.254", "10.0.0.1", "256.1.1.1",
    "mario@esempio.it", "tel", "P.IVA", "carta", "conto", "targa", "documento", "ip",
    "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661",  // Arabic-Indic digits
    "\u212A", "\u017F", "città", "perché", "è", "0", "7", "12", "2024", "-", ".", "+", " ", "  ",
    "\n", "\t", ",", "(", ")", ":", "/", "A", "Z", "x", "Via Roma 1", "€", "😀",
};

std::string random_text(std::mt19937& rng, std::size_t pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    text += kPieces[rng() % std::size(kPieces)];
    if (rng() % 3 == 0) text += ' ';
  }
  return text;
}

std::string describe(const std::vector<Finding>& found) {
  std::string s;
  for (const Finding& f : found) {
    s += f.rule + " " + std::to_string(f.start) + "-" + std::to_string(f.end) + " " +
         std::to_string(f.score) + "\n";
  }
  return s;
}

TEST(StartFilter, FilteredRulesFindWhatThePlainExpressionsFind) {
  const std::vector<PatternRule> plain = unfiltered_rules();
  std::mt19937 rng(35);
  std::size_t total = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = random_text(rng, 1 + rng() % 40);
    std::vector<Finding> fast;
    std::vector<Finding> slow;
    detect_patterns(builtin_pattern_rules(), text, fast);
    detect_patterns(plain, text, slow);
    ASSERT_EQ(describe(fast), describe(slow)) << text;
    total += fast.size();
  }
  EXPECT_GT(total, 3000u);  // the texts do reach the rules
}

// The contextual rules likewise, on texts of their cue words in every case,
// with white space of several kinds (U+00A0 and line breaks among them),
// names, postcodes and the two characters that match an ASCII letter
// without regard to case.
std::vector<ContextRule> unfiltered_context_rules() {
  std::vector<ContextRule> rules;
  for (const ContextRule& r : builtin_context_rules()) {
    ContextRule copy = r;
    copy.regex = base::Regex::must("(?:" + r.regex.pattern() + ")");
    rules.push_back(std::move(copy));
  }
  return rules;
}

constexpr const char* kContextPieces[] = {
    "Sig.",       "SIG.RA",     "sig.na",      "Signora",    "Dott.ssa",  "dr.",        "Avv.to",
    "Prof.",      "Ing.",       "Notaio",      "il",         "la",        "della",      "de",
    "cuius",      "sottoscritto", "PAZIENTE",  "ricorrente", "testimone", "teste",      "Cognome e nome",
    "nome e cognome", "Nominativo", ":",       "residente",  "Domiciliata", "con",      "sede",
    "legale",     "sito",       "ubicata",     "in",         "a",         "Via",        "viale",
    "P.zza",      "Località",   "LOCALITÀ",    "Corso",      "12",        "3/B",        "00100",
    "20121",      "(MI)",       "Roma",        "Milano",     "San Donato", "Saluti,",   "Cordialmente",
    "in fede",    "A presto",   "grazie.",     "Firmato:",   "promossa da", "proposto", "ricorso",
    "nei",        "confronti",  "di",          "favore",     "Mario",     "Rossi",      "D'Angelo",
    "Dell’Acqua", "\u017Fig.", "\u212A",     "\u00A0",    "\n",       "\r\n",     "\t",
    "  ",         ",",          ".",           "-",          "città",     "è",          "s",
    "S.r.l.",     "SPA",        "S.p.A.",      "Onlus",      "Soc. Coop.", "ACME",      "Édil",
    "Ωmega",      "&",          "Piazzale",    "V.le",       "C.so",      "Vicolo",     "Vico",
    "Strada",     "C.da",       "Loc.",        "Lungomare",  "Borgo",     "Salita",     "Traversa",
    "n.",         "n°",
};

TEST(StartFilter, FilteredContextRulesFindWhatThePlainExpressionsFind) {
  const std::vector<ContextRule> plain = unfiltered_context_rules();
  std::mt19937 rng(36);
  std::size_t total = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    const std::size_t pieces = 1 + rng() % 40;
    for (std::size_t i = 0; i < pieces; ++i) {
      text += kContextPieces[rng() % std::size(kContextPieces)];
      if (rng() % 4 != 0) text += ' ';
    }
    std::vector<Finding> fast;
    std::vector<Finding> slow;
    apply_context_rules(builtin_context_rules(), text, fast);
    apply_context_rules(plain, text, slow);
    ASSERT_EQ(describe(fast), describe(slow)) << text;
    total += fast.size();
  }
  EXPECT_GT(total, 1000u);
}

// Hand-written texts where a filter could go wrong: a match at the very
// start or running to the very end, white space above ASCII (U+00A0,
// U+2003), CR LF line ends, long runs of characters above ASCII before a
// match, company names of five words, legal forms in every spelling and
// case, and words that merely begin like one.
TEST(StartFilter, TrickyTextsGiveWhatThePlainExpressionsGive) {
  const std::string_view texts[] = {
      "ACME S.r.l.",
      "Acme Srl",
      "Rossi Bianchi Verdi Neri Gialli srl\n",
      "Uno Due Tre Quattro Cinque Sei Sette S.p.A. e basta",
      "Edil\u00A0Costruzioni\u2003S.N.C.",
      "\u00C9dil Sud Sas, Alfa Beta S.a.s. e Gamma S.c.a.r.l.",
      "Cooperativa Sole Soc. Coop. ed Ente Terzo ETS",
      "Amici Onlus\r\nFondazione Aiuto ONLUS",
      "Il Sig. Rossi sono sopra la scuola, sarà sperato; Scarl Sasso Spada",
      "\u4E2D\u6587\u4E2D\u6587\u4E2D\u6587 Beta Srl",
      "\u00E8\u00E8\u00E8\u00E8\u00E8\u00E8\u00E8\u00E8 Alfa &Co. S.r.l.s.",
      "Sig. Mario Rossi",
      "nato a Roma il 01/02/1980\r\n",
      "Via Roma 12, 00100 Roma (RM)",
      "Lungomare Colombo 5, Borgo Pio n. 3; Salita S. Nicola 7/A\r\nTraversa Terza n°2 Vico "
      "Storto 1 C.da Santa Lucia nr. 4 Loc. Pian 9 VIA ROMA 3 Invia 4 Piazzale Loreto 1b",
      "00100 Roma",
      // Opening words right after a letter, a digit, "_", a character above
      // ASCII and punctuation.
      "percorso Roma 12, 00100 Roma; xVia Po 3 4Via Po 5 _Via Po 6 \u00E8Via Po 7 (Via Po 8)",
      "XSig. Rossi, 9Dott. Bianchi, \u00E8Sig. Verdi, (Sig. Neri) lapaziente Maria Rossi, "
      "la\u00A0paziente Anna Bianchi, il de\u2003cuius Mario Rossi",
      "Xresidente a Roma, laresidente in Milano, con sede in Torino, consede a Bari, "
      "ricorso promosso da Mario Rossi, nei confronti di Anna Verdi, neiconfronti di Ugo Neri",
      // Words that may end a longer one.
      "La visita in via Roma 3, Xresidente in piazza Po 2, Xpaziente: Mario Rossi; ringrazie\n"
      "Anna Verdi",
      "RSSMRA85T10A562S",
      "IT60X0542811101000000123456",
      "tel 333 1234567",
      "\u00A0+39 06 1234 5678",
      "192.168.1.1",
  };
  const std::vector<PatternRule> plain = unfiltered_rules();
  const std::vector<ContextRule> plain_context = unfiltered_context_rules();
  for (std::string_view text : texts) {
    std::vector<Finding> fast, slow;
    detect_patterns(builtin_pattern_rules(), text, fast);
    detect_patterns(plain, text, slow);
    apply_context_rules(builtin_context_rules(), text, fast);
    apply_context_rules(plain_context, text, slow);
    EXPECT_EQ(describe(fast), describe(slow)) << text;
  }
}

// What the literal filters rely on: besides the ASCII letters themselves,
// only U+017F and U+212A match an ASCII letter without regard to case.
TEST(StartFilter, OnlyTwoCharactersOutsideAsciiFoldToAnAsciiLetter) {
  const base::Regex letter = base::Regex::must("(?i)[a-z]");
  std::vector<char32_t> found;
  std::string one;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    one.clear();
    base::append_utf8(one, c);
    if (letter.full_match(one)) found.push_back(c);
  }
  EXPECT_EQ(found, (std::vector<char32_t>{0x017F, 0x212A}));
}

TEST(StartFilter, LiteralRangesReachBackOverTheWordsBefore) {
  LiteralStarts starts;
  constexpr LiteralAnchor kOne[] = {{"Sede", 1}};
  constexpr LiteralAnchor kTwo[] = {{"via"}, {"v.le"}};
  EXPECT_EQ(starts.add(kOne), 0u);
  EXPECT_EQ(starts.add(kTwo), 1u);
  starts.build();
  std::vector<std::vector<StartRange>> ranges;
  const std::string text = "la  con\tSEDE in VIA Po, v.le x; Viale";
  ASSERT_TRUE(starts.ranges(text, ranges));
  ASSERT_EQ(ranges.size(), 2u);
  ASSERT_EQ(ranges[0].size(), 1u);
  EXPECT_EQ(ranges[0][0].first, 4u);  // "con", the word before "SEDE"
  EXPECT_EQ(ranges[0][0].last, 8u);
  std::vector<std::size_t> vias;
  for (const StartRange& r : ranges[1]) vias.push_back(r.first);
  EXPECT_EQ(vias, (std::vector<std::size_t>{16, 24, 32}));
  EXPECT_FALSE(starts.ranges("\u017Fede", ranges));

  // Anchors packed into a run of letters, or each after a character above
  // ASCII: every walk back stops after a short word, so a megabyte of them
  // costs one pass (a walk to the start of the run would be quadratic).
  for (std::string_view unit : {"sede", "\u00E0sede"}) {
    std::string hostile;
    while (hostile.size() < (1u << 20)) hostile += unit;
    ASSERT_TRUE(starts.ranges(hostile, ranges));
    ASSERT_FALSE(ranges[0].empty());
    EXPECT_EQ(ranges[0].front().first, 0u);
  }
}

// The ranges of literal anchors as a search of every literal at every place
// gives them, against the automaton: with a few literals, and with so many
// that its transitions no longer fit in 16 bits.
std::vector<std::pair<std::size_t, std::size_t>> plain_literal_ranges(std::span<const LiteralAnchor> anchors,
                                                                      std::string_view text) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; };
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (const LiteralAnchor& a : anchors) {
    for (std::size_t at = 0; at + a.literal.size() <= text.size(); ++at) {
      bool same = true;
      for (std::size_t i = 0; i < a.literal.size() && same; ++i) {
        same = lower(static_cast<unsigned char>(text[at + i])) == lower(static_cast<unsigned char>(a.literal[i]));
      }
      if (!same) continue;
      const auto before = at > 0 ? static_cast<unsigned char>(text[at - 1]) : ' ';
      if (a.word_start && (letter(before) || (before >= '0' && before <= '9') || before == '_')) continue;
      std::size_t start = at;
      for (std::size_t w = 0; w < a.words_before; ++w) {
        while (start > 0 && space(static_cast<unsigned char>(text[start - 1]))) --start;
        for (std::size_t n = 0; n < LiteralAnchor::kMaxWordBefore && start > 0 &&
                                letter(static_cast<unsigned char>(text[start - 1]));
             ++n) {
          --start;
        }
      }
      found.emplace_back(start, at);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::size_t, std::size_t>> joined;
  for (const auto& r : found) {
    if (!joined.empty() && r.first <= joined.back().second + 1) {
      joined.back().second = std::max(joined.back().second, r.second);
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

TEST(StartFilter, LiteralRangesAreThoseOfAPlainSearch) {
  std::mt19937 rng(41);
  constexpr std::string_view kLetters = "abcdeilnorstvAEIOSV. ";
  auto word = [&](std::size_t length) {
    std::string w;
    for (std::size_t i = 0; i < length; ++i) w += kLetters[rng() % (kLetters.size() - 2)];
    return w;
  };
  for (const std::size_t literals : {4u, 12u, 3000u}) {
    std::vector<std::string> storage;
    for (std::size_t i = 0; i < literals; ++i) storage.push_back(word(2 + rng() % (literals > 100 ? 9 : 3)));
    std::vector<LiteralAnchor> anchors;
    for (const std::string& l : storage) {
      anchors.push_back({l, rng() % 3, rng() % 2 == 0});
    }
    // Two slots, the anchors dealt between them.
    const std::size_t half = anchors.size() / 2;
    LiteralStarts starts;
    starts.add(std::span<const LiteralAnchor>(anchors).first(half));
    starts.add(std::span<const LiteralAnchor>(anchors).subspan(half));
    starts.build();
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const std::size_t length = rng() % 600;
      while (text.size() < length) {
        text += rng() % 4 == 0 ? storage[rng() % storage.size()] : std::string(1, kLetters[rng() % kLetters.size()]);
        if (rng() % 5 == 0) text += rng() % 2 == 0 ? "7_" : "\u00E8 ";
      }
      std::vector<std::vector<StartRange>> got;
      ASSERT_TRUE(starts.ranges(text, got));
      ASSERT_EQ(got.size(), 2u);
      for (std::size_t slot = 0; slot < 2; ++slot) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (const StartRange& r : got[slot]) pairs.emplace_back(r.first, r.last);
        const auto mine = slot == 0 ? std::span<const LiteralAnchor>(anchors).first(half)
                                    : std::span<const LiteralAnchor>(anchors).subspan(half);
        ASSERT_EQ(pairs, plain_literal_ranges(mine, text)) << literals << " literals, slot " << slot << ": " << text;
      }
    }
  }
}

TEST(StartFilter, RangesCoverEveryStartNearALongRun) {
  const ByteRun digits = byte_run("0123456789", 3, 2);
  std::vector<StartRange> ranges;
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::size_t, std::size_t>> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"12 ab", {}},
      {"123", {{0, 0}}},
      {"ab 12345", {{1, 5}}},
      {"1234 x 567", {{0, 1}, {5, 7}}},  // two runs, the lead reaching back over the gap
      {"1234 678", {{0, 1}, {3, 5}}},
      {"a\u00E8" "12", {{0, 2}}},        // bytes above ASCII count as members
  };
  for (const Case& c : cases) {
    byte_run_ranges(digits, c.text, ranges);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const StartRange& r : ranges) got.emplace_back(r.first, r.last);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// The ranges of a filter as a plain walk over every byte gives them, against
// the scan by blocks: runs at the text's start and end and across blocks,
// runs one byte short, runs of bytes above ASCII, runs that meet, on every
// kind of filter the rules use and one longer than a block.
std::vector<std::pair<std::size_t, std::size_t>> plain_ranges(const ByteRun& filter,
                                                              std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!filter.member[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && filter.member[static_cast<unsigned char>(text[end])]) ++end;
    if (end - i >= filter.min_run) {
      const std::size_t first = i > filter.max_lead ? i - filter.max_lead : 0;
      const std::size_t last = end - filter.min_run;
      if (!out.empty() && first <= out.back().second + 1) {
        out.back().second = last;
      } else {
        out.emplace_back(first, last);
      }
    }
    i = end;
  }
  return out;
}

TEST(StartFilter, ScannedRunsAreThoseOfAPlainWalk) {
  const ByteRun filters[] = {
      byte_run("0123456789", 1, 0),   byte_run("0123456789", 2, 0),
      byte_run("0123456789", 3, 2),   byte_run("0123456789", 11, 3),
      byte_run("0123456789 -", 13, 0), byte_run("0123456789 .-+", 8, 4),
      byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16, 0),
      byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0),
      byte_run("0123456789", 64, 1),   byte_run("0123456789 ", 70, 0),
      // Exact members above ASCII: capitals, U+00C0-U+00DD and U+2019.
      exact_byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZ'\xC3\xE2\x80\x81\x88\x99\x9D", 2, 0),
      exact_byte_run("0123456789\xC3\xA8", 65, 0),
  };
  const std::string_view fixed[] = {
      "", "1", "12", "123", "1234567890", "12345678901", "a12345678901", "12345678901a",
      "1234567890 1234567890", "\u00E8\u00E8\u00E8\u00E8\u00E8\u00E8\u00E89", "x\n12345678901\n",
      "RSSMRA85T10A562S", "rssmra85t10a562", "4111 1111 1111 1111", "+39 333 1234567",
      "\u00C8\u00C8 \u00E8\u00E8 D\u2019\u00C0NGELO \u20AC\u20AC A\u00DD\u00DE",
  };
  constexpr std::string_view kBytes[] = {"1", "2", " ", "-", "a", "Z", ".", "+", "\n", "\u00E8", "\u20AC"};
  std::mt19937 rng(37);
  std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
  // Runs longer than a block, ending on a block's last byte, and one byte
  // past it.
  for (std::size_t len : {63, 64, 65, 69, 70, 71, 127, 128, 200}) {
    texts.push_back(std::string(len, '7'));
    texts.push_back("ab" + std::string(len, '7') + " x");
    texts.push_back(std::string(64 - len % 64, 'x') + std::string(len, '3') + "1 " + std::string(len, '9'));
  }
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t pieces = rng() % 400;
    for (std::size_t i = 0; i < pieces; ++i) {
      // Mostly digits, so runs of every length near each min_run occur.
      text += rng() % 3 != 0 ? kBytes[rng() % 2] : kBytes[rng() % std::size(kBytes)];
    }
    texts.push_back(std::move(text));
  }
  // Every byte value, so that each range test meets the bytes on both
  // sides of its ends, and the bytes above ASCII of the exact filters.
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 300, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 4 != 0 ? '0' + rng() % 10 : rng() % 256);
    texts.push_back(std::move(text));
  }
  std::vector<const ByteRun*> all;
  for (const ByteRun& f : filters) all.push_back(&f);
  // Each way of scanning this machine runs; a filter alone too, and the
  // filters in the reverse order (a set of members is then first met with
  // another min_run).
  std::vector<const ByteRun*> reversed(all.rbegin(), all.rend());
  std::vector<std::vector<StartRange>> got;
  for (const RunScan scan : run_scans_here()) {
    for (const std::string& text : texts) {
      for (const std::vector<const ByteRun*>* list : {&all, &reversed}) {
        byte_run_ranges(*list, text, got, scan);
        for (std::size_t k = 0; k < list->size(); ++k) {
          std::vector<std::pair<std::size_t, std::size_t>> pairs;
          for (const StartRange& r : got[k]) pairs.emplace_back(r.first, r.last);
          ASSERT_EQ(pairs, plain_ranges(*(*list)[k], text))
              << text << " min_run " << (*list)[k]->min_run << " way " << static_cast<int>(scan);
        }
      }
      const ByteRun* one[] = {all[7]};  // the capitals alone, as the dictionary scans them
      byte_run_ranges(one, text, got, scan);
      std::vector<std::pair<std::size_t, std::size_t>> pairs;
      for (const StartRange& r : got[0]) pairs.emplace_back(r.first, r.last);
      ASSERT_EQ(pairs, plain_ranges(*all[7], text)) << text << " way " << static_cast<int>(scan);
    }
  }
}

TEST(StartFilter, ThePlainWalkIsAlwaysAWayAndTheFastestComesLast) {
  const std::vector<RunScan> scans = run_scans_here();
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans.front(), RunScan::Plain);
#if defined(__SSE2__)
  EXPECT_EQ(scans[1], RunScan::Sse2);
#endif
}

}  // namespace
}  // namespace corvane::detect
