/*
 * Tests the PDF side of the document handler, from small helpers up to whole files. Rounding
 * helpers and page_pixel_size set raster sizes. is_legible and append_layer_text turn a page's
 * text layer into UTF-8 text plus box records for glyphs, and to_displayed maps those boxes onto
 * the displayed page, which the ink test checks against rendered fixtures. open_pdf joins pages
 * with one blank line and sends pages with illegible text to an OCR engine, which it asks for
 * once, at the first such page. It also gathers notes in a fixed order; outputs then apply
 * replacements and write plain text or DOCX paragraphs rebuilt by reflow_paragraphs.
 */
#include "io/pdf/pdf_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "io/pdf/text_output.h"
#include "pdf_test_support.h"
#include "output_texts.h"

namespace corvane::io {
namespace {

using document::OutputMode;
using document::Replacement;
using namespace io::testing;

// Mode notes; in every test here the mode note comes first in the notes list.
const std::string kDocxNote =
    "PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto "
    "all'originale.";
const std::string kRedactedNote =
    "PDF oscurato: ogni pagina è ricreata come immagine con i dati coperti; testo, livelli "
    "nascosti, annotazioni e metadati originali non vengono copiati.";
const std::string kTextNote = "PDF convertito in solo testo.";

// Returns n copies of s; zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// --- Numbers: every float becomes an integer through one helper. ---

TEST(SaturatingConversion, NanInfinityAndHalves) {
  // NaN maps to 0, while infinities and out-of-range values clamp to the type's limits. Halves
  // round away from zero (2.5 to 3, −2.5 to −3). saturating_cast truncates toward zero instead
  // (7.9 to 7) and clamps negatives to 0 for unsigned types.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_round<int>(nan), 0);
  EXPECT_EQ(saturating_round<int>(inf), std::numeric_limits<int>::max());
  EXPECT_EQ(saturating_round<int>(-inf), std::numeric_limits<int>::min());
  EXPECT_EQ(saturating_round<int>(1e30), std::numeric_limits<int>::max());
  EXPECT_EQ(saturating_round<int>(2.5), 3);
  EXPECT_EQ(saturating_round<int>(-2.5), -3);
  EXPECT_EQ(saturating_round<int>(1652.9), 1653);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-4.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(7.9), 7u);
}

// The last argument is the page number quoted in the messages. For 595 × 842 points at 1653 pixels
// wide, the height is lround(842 × 1653 / 595) = lround(2339.2) = 2339. A height of 0.001 point at
// 1190 pixels wide gives about 0.002 pixels, which rounds to 0 and is refused as too small.
TEST(PagePixelSize, SizesAndRefusals) {
  const base::Result<PixelSize> a4 = page_pixel_size(595.0f, 842.0f, 1653, 1);
  ASSERT_TRUE(a4.ok());
  EXPECT_EQ(a4->width, 1653);
  EXPECT_EQ(a4->height, 2339);
  struct Case {
    const char* name;
    float w, h;
    int target;
    std::string want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"zero_width", 0.0f, 842.0f, 0, "pagina 2 senza dimensioni valide"},
      {"zero_height", 595.0f, 0.0f, 1190, "pagina 2 senza dimensioni valide"},
      {"nan", nan, 842.0f, 0, "pagina 2 senza dimensioni valide"},
      {"nothing_left", 595.0f, 0.001f, 1190, "pagina 2 troppo piccola da riprodurre"},
  };
  for (const Case& c : cases) {
    const base::Result<PixelSize> r = page_pixel_size(c.w, c.h, c.target, 2);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

// Each case asks for more pixels than kMaxPagePixels allows. The result must fit, one more pixel
// of width must not fit, the width must fall below the request, and the height must keep the
// page's ratio within one pixel. For example, 2384 points at 200 dpi would be lround(2384 × 200 /
// 72) = 6622 pixels.
TEST(PagePixelSize, PagesBeyondTheCapAreDrawnAtTheFinestResolutionWithin) {
  struct Case {
    const char* name;
    float w, h;
    int target;
  };
  const std::vector<Case> cases = {
      {"a0_at_200_dpi", 2384.0f, 3370.0f, 6622},
      {"a0_landscape", 3370.0f, 2384.0f, 9361},
      {"square_at_the_largest_page_size", 14400.0f, 14400.0f, 28800},
      {"long_strip", 14400.0f, 600.0f, 40000},
  };
  for (const Case& c : cases) {
    const base::Result<PixelSize> r = page_pixel_size(c.w, c.h, c.target, 1);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const std::uint64_t area = std::uint64_t(r->width) * std::uint64_t(r->height);
    EXPECT_LE(area, kMaxPagePixels) << c.name;
    // One pixel wider would not fit: nothing finer was possible.
    const std::uint64_t wider = std::uint64_t(r->width + 1) *
                                std::uint64_t(std::lround(double(c.h) * (r->width + 1) / c.w));
    EXPECT_GT(wider, kMaxPagePixels) << c.name;
    EXPECT_LT(r->width, c.target) << c.name;
    // The proportions are the page's.
    EXPECT_NEAR(double(r->height) / r->width, double(c.h) / c.w, 1.0 / r->width) << c.name;
  }
}

// --- Legibility. ---

TEST(IsLegible, BoundaryTable) {
  // The table pins the thresholds. Fewer than eight non-space characters are too few to judge.
  // Four bad characters in ten make text illegible, three do not; controls, private-use code
  // points, U+FFFD and CJK all count as bad. From 40 letters on, fewer than one vowel in five also
  // makes text illegible: 8 in 40 passes, 7 fails. Accented, Cyrillic and Greek vowels count as
  // vowels, and IPA letters count neither way.
  const std::string pua = "\uE000";
  const std::string ctl = "\x01";
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"seven_private_use_too_few_to_judge", repeat(pua, 7), true},
      {"eight_private_use", repeat(pua, 8), false},
      {"white_space_not_counted", "a b c d e f g \n\t  ", true},
      {"three_bad_in_ten", "abcdefg" + repeat(ctl, 3), true},
      {"four_bad_in_ten", "abcdef" + repeat(ctl, 4), false},
      {"replacement_char_bad", "abcdef" + repeat("\uFFFD", 4), false},
      {"cjk_bad", repeat("\u4E00", 8), false},
      {"thirty_nine_consonants", repeat("b", 39), true},
      {"forty_consonants", repeat("b", 40), false},
      {"forty_letters_eight_vowels", repeat("b", 32) + repeat("a", 8), true},
      {"forty_letters_seven_vowels", repeat("b", 33) + repeat("a", 7), false},
      {"accented_vowels_count", repeat("b", 32) + repeat("\u00E0", 8), true},
      {"cyrillic_vowels_count", repeat("\u0431\u0430", 20), true},
      {"cyrillic_consonants", repeat("\u0431\u0432", 20), false},
      {"russian_text",
       "\u0420\u0435\u0434\u0430\u043a\u0442\u043e\u0440: \u041a\u0430\u0440\u043b "
       "\u0411\u0435\u0440\u0440\u0438. \u042d\u0442\u043e\u0442 \u0434\u043e\u043a"
       "\u0443\u043c\u0435\u043d\u0442 \u043e\u043f\u0438\u0441\u044b\u0432\u0430\u0435"
       "\u0442 \u0443\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0443 \u0441\u0438\u0441"
       "\u0442\u0435\u043c\u044b.",
       true},
      {"ukrainian_vowels", repeat("\u0431\u0456\u0432\u0457\u0433\u0454", 10), true},
      {"capital_russian_vowels", repeat("\u0411\u042f\u0412\u042e\u0413\u0401", 10), true},
      {"greek_vowels", repeat("\u03B2\u03B1", 20), true},
      {"ipa_neither_letter_nor_bad", repeat("\u0250", 50), true},
      {"italian_text", "La pratica è già stata trasmessa all'ufficio competente; perciò si attende.",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_legible(c.text), c.want) << c.name;
}

// --- The digital pass over a text layer. ---

TEST(AppendLayerText, Table) {
  // Arguments are the layer's glyphs as (code point, made by the library, optional box), the page
  // index 3 stamped on each record, and the text and records to append to. The result is the
  // number of visible glyphs. Records are {start, end, page, box}, with start and end as byte
  // offsets into text.
  const PdfBox b1{1, 2, 3, 4};
  const PdfBox b2{5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<LayerChar> layer;
    std::string text;
    std::vector<PdfChar> chars;
    std::size_t visible;
  };
  // STX becomes a hyphen that ends its line, with no second break when the library's own CR LF
  // follows. Generated breaks are never doubled and never open or end the page. Other controls
  // become spaces, except tab, while CR and NUL vanish. Generated characters and white space add
  // text but no record. A surrogate pair gives one 4-byte record with the first box present, and
  // lone surrogates or values above U+10FFFF are dropped. A glyph without a box is counted but
  // gets no record.
  const std::vector<Case> cases = {
      {"plain", {{'a', false, b1}}, "a", {{0, 1, 3, b1}}, 1},
      {"stx_is_a_hyphen_ending_its_line", {{'a', false, b1}, {0x02, false, b1}, {'b', false, b2}},
       "a-\nb", {{0, 1, 3, b1}, {1, 2, 3, b1}, {3, 4, 3, b2}}, 3},
      {"stx_then_the_librarys_own_break",
       {{0x02, false, b1}, {0x0D, true, b1}, {0x0A, true, b1}, {'b', false, b2}}, "-\nb",
       {{0, 1, 3, b1}, {2, 3, 3, b2}}, 2},
      {"stx_last_on_the_page", {{'a', false, b1}, {0x02, false, b1}}, "a-",
       {{0, 1, 3, b1}, {1, 2, 3, b1}}, 2},
      {"line_breaks_never_double_open_or_end_the_page",
       {{0x0A, true, b1}, {'a', false, b1}, {0x0A, true, b1}, {0x0A, true, b1}, {'b', false, b2},
        {0x0A, true, b2}},
       "a\nb", {{0, 1, 3, b1}, {2, 3, 3, b2}}, 2},
      {"control_glyphs_become_spaces_but_tab_stays",
       {{'x', false, b1}, {0x0A, false, b1}, {0x0A, false, b1}, {0x07, false, b1},
        {0x1F, false, b1}, {'\t', false, b1}, {'y', false, b2}},
       "x    \ty", {{0, 1, 3, b1}, {6, 7, 3, b2}}, 2},
      {"cr_and_nul_dropped", {{0x0D, false, b1}, {0, false, b1}, {'x', false, b2}}, "x",
       {{0, 1, 3, b2}}, 1},
      {"generated_line_break_without_box",
       {{'a', false, b1}, {0x0D, true, b1}, {0x0A, true, b1}, {'b', false, b2}}, "a\nb",
       {{0, 1, 3, b1}, {2, 3, 3, b2}}, 2},
      {"generated_space_not_counted", {{' ', true, b1}, {'x', true, b1}}, " x", {}, 0},
      {"white_space_without_box", {{' ', false, b1}, {0xA0, false, b1}, {'c', false, b2}},
       " \u00A0c", {{3, 4, 3, b2}}, 1},
      {"surrogate_pair_is_one_char", {{0xD835, false, b1}, {0xDC00, false, b2}}, "\U0001D400",
       {{0, 4, 3, b1}}, 1},
      {"pair_takes_the_second_box", {{0xD835, false, std::nullopt}, {0xDC00, false, b2}},
       "\U0001D400", {{0, 4, 3, b2}}, 1},
      {"lone_surrogates_dropped", {{0xDC00, false, b1}, {0xD835, false, b1}, {'z', false, b2}}, "z",
       {{0, 1, 3, b2}}, 1},
      {"above_unicode_dropped", {{0x110000, false, b1}}, "", {}, 0},
      {"no_box_still_counted", {{'q', false, std::nullopt}}, "q", {}, 1},
      {"accented", {{0xE8, false, b1}}, "\u00E8", {{0, 2, 3, b1}}, 1},
  };
  for (const Case& c : cases) {
    std::string text;
    std::vector<PdfChar> chars;
    EXPECT_EQ(append_layer_text(c.layer, 3, text, chars), c.visible) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(chars, c.chars) << c.name;
  }
}

// A spacing accent followed by a letter it covers folds into that letter. It becomes the
// precomposed character if one exists, with dotless i and j taking their dotted forms; otherwise
// it becomes the letter plus a combining mark. Either way there is one record, whose box is the
// letter's widened to the accent's sides. Overlap decides: an accent spanning 14 to 20 covers 4 of
// its 6 units of the letter's 10 to 18 and merges, while 15.5 to 21.5 covers only 2.5 and stays
// separate.
TEST(AppendLayerText, AccentsOverTheNextLetterAreComposedOntoIt) {
  const PdfBox letter{10, 0, 18, 12};
  const PdfBox over{11.5f, 2, 16.5f, 12};     // centred over the letter
  const PdfBox half{14, 2, 20, 12};          // half of its width over it
  const PdfBox less{15.5f, 2, 21.5f, 12};    // less than half
  const PdfBox beside{18, 2, 23, 12};        // touching, not over
  const PdfBox merged{10, 0, 18, 12};
  struct Case {
    const char* name;
    std::uint32_t accent;
    PdfBox accent_box;
    std::uint32_t next;
    bool next_generated;
    std::optional<PdfBox> next_box;
    std::string text;
    std::size_t chars;  // records made
  };
  const std::vector<Case> cases = {
      {"grave_o", 0x60, over, 'o', false, letter, "\u00F2", 1},
      {"grave_dotless_i", 0x60, over, 0x131, false, letter, "\u00EC", 1},
      {"acute_e", 0xB4, over, 'e', false, letter, "\u00E9", 1},
      {"grave_capital_e", 0x60, over, 'E', false, letter, "\u00C8", 1},
      {"diaeresis_dotless_i", 0xA8, over, 0x131, false, letter, "\u00EF", 1},
      {"circumflex_a", 0x2C6, over, 'a', false, letter, "\u00E2", 1},
      {"tilde_n", 0x2DC, over, 'n', false, letter, "\u00F1", 1},
      {"breve_g", 0x2D8, over, 'g', false, letter, "\u011F", 1},
      {"caron_s", 0x2C7, over, 's', false, letter, "\u0161", 1},
      {"ring_a", 0x2DA, over, 'a', false, letter, "\u00E5", 1},
      {"cedilla_c", 0xB8, over, 'c', false, letter, "\u00E7", 1},
      {"dotless_j", 0x2C7, over, 0x237, false, letter, "\u01F0", 1},
      {"no_composed_form_keeps_the_mark", 0x60, over, 'q', false, letter, "q\u0300", 1},
      {"half_over_merges", 0x60, half, 'o', false, letter, "\u00F2", 1},
      {"less_than_half_stays", 0x60, less, 'o', false, letter, "`o", 2},
      {"back_quote_beside_a_word_stays", 0x60, beside, 'l', false, letter, "`l", 2},
      {"not_before_a_digit", 0x60, over, '1', false, letter, "`1", 2},
      {"not_before_a_generated_char", 0x60, over, ' ', true, letter, "` ", 1},
      {"not_before_a_letter_without_box", 0x60, over, 'o', false, std::nullopt, "`o", 1},
      {"not_an_accent", '^', over, 'o', false, letter, "^o", 2},
  };
  // Each layer starts with 'p', so the accent is never the first glyph and its records come
  // second.
  for (const Case& c : cases) {
    const std::vector<LayerChar> layer = {
        {'p', false, PdfBox{0, 0, 8, 12}}, {c.accent, false, c.accent_box},
        {c.next, c.next_generated, c.next_box}};
    std::string text;
    std::vector<PdfChar> chars;
    append_layer_text(layer, 0, text, chars);
    EXPECT_EQ(text, "p" + c.text) << c.name;
    ASSERT_EQ(chars.size(), 1 + c.chars) << c.name;
    // The box is checked only for composed results: one record, more than one byte of text, and
    // not starting with the accent itself.
    if (c.chars == 1 && c.text.size() > 1 && c.text[0] != '`' && c.text[0] != '^') {
      EXPECT_EQ(chars[1].start, 1u) << c.name;
      EXPECT_EQ(chars[1].end, text.size()) << c.name;
      PdfBox want = merged;
      want.left = std::min(letter.left, c.accent_box.left);
      want.right = std::max(letter.right, c.accent_box.right);
      EXPECT_EQ(chars[1].box, want) << c.name;
    }
  }
}

TEST(DisplayedFrame, RotationsAndOffsets) {
  const PdfBox box{110, 220, 130, 240};
  struct Case {
    int turns;
    PdfBox area;
    PdfBox want;
  };
  // Boxes are left, bottom, right, top in PDF space, and turns counts quarter turns. With no turn,
  // the area's origin is subtracted: 110 − 40 = 70 and 220 − 60 = 160. One turn maps a point (x,
  // y) to (y − area bottom, area right − x), so on the full page 110 to 130 becomes 595 − 130 =
  // 465 to 485.
  const std::vector<Case> cases = {
      {0, {0, 0, 595, 842}, {110, 220, 130, 240}},
      {0, {40, 60, 560, 810}, {70, 160, 90, 180}},
      {1, {0, 0, 595, 842}, {220, 465, 240, 485}},
      {2, {0, 0, 595, 842}, {465, 602, 485, 622}},
      {3, {0, 0, 595, 842}, {602, 110, 622, 130}},
      {1, {40, 60, 560, 810}, {160, 430, 180, 450}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_displayed({c.area, c.turns}, box), c.want) << "turns " << c.turns;
  }
}

// --- Boxes on the ink: every fixture drawn as the redacted output draws
// it is dark under every reported box. ---

class InkUnderBoxes : public ::testing::TestWithParam<std::string> {};

// Renders each fixture as the redacted output draws it and checks that every character box, scaled
// from points to raster pixels, has at least one dark pixel under it. Requiring more than 100
// records rules out a fixture whose text was not found at all. Reporting stops after six misses.
TEST_P(InkUnderBoxes, EveryBoxCoversInk) {
  const std::string bytes = pdf_fixture(GetParam());
  const PdfHandler h = open_or_fail(bytes);
  const PdfContent& c = h.content();
  const std::vector<PageRaster> pictures = render_pages(bytes);
  ASSERT_EQ(pictures.size(), c.pages.size());
  ASSERT_GT(c.chars.size(), 100u);
  std::size_t empty = 0;
  for (const PdfChar& ch : c.chars) {
    const PdfPage& page = c.pages[ch.page];
    const PageRaster& p = pictures[ch.page];
    const float sx = static_cast<float>(p.size.width) / page.width;
    const float sy = static_cast<float>(p.size.height) / page.height;
    const PixelRect r = pixel_rect(ch.box, page.height, sx, sy, p.size);
    if (dark_pixels(p, r) == 0) {
      ++empty;
      ADD_FAILURE() << GetParam() << ": no ink under «" << c.text.substr(ch.start, ch.end - ch.start)
                    << "» at " << ch.box.left << "," << ch.box.bottom << " page " << ch.page;
      if (empty > 5) break;
    }
  }
  EXPECT_EQ(empty, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InkUnderBoxes,
                         ::testing::Values("rotazione_0.pdf", "rotazione_90.pdf", "rotazione_180.pdf",
                                           "rotazione_270.pdf", "cropbox_spostato.pdf",
                                           "mediabox_spostato.pdf", "rotazione_90_cropbox.pdf",
                                           "lettera.pdf", "modulo.pdf", "annotazione.pdf"),
                         [](const auto& info) {
                           // Test names are the file names up to the first dot, since parameter
                           // names must be made of letters, digits and underscores.
                           std::string n = info.param.substr(0, info.param.find('.'));
                           return n;
                         });

// --- Opening. ---

TEST(OpenPdf, LibreOfficeLetterTwoPages) {
  // A two-page letter: both pages are readable, and the only note is the mode note. Page texts are
  // joined by exactly one blank line, so the two bytes before text_start are the joiner.
  const PdfHandler h = open_or_fail(pdf_fixture("lettera.pdf"));
  const PdfContent& c = h.content();
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_TRUE(c.pages[0].readable && c.pages[1].readable);
  EXPECT_EQ(c.notes, std::vector<std::string>{kDocxNote});
  // Pages joined by one blank line; the second page's text starts after it.
  EXPECT_EQ(c.text.substr(c.pages[1].text_start - 2, 2), "\n\n");
  EXPECT_TRUE(c.text.substr(c.pages[1].text_start).starts_with("Seconda pagina"));
  for (const char* s :
       {"Mario Rossi", "RSSMRA80A01H501U", "è già stata", "perciò", "mario.rossi@esempio.it",
        "IT60X0542811101000000123456", "\U0001D400"}) {
    EXPECT_NE(c.text.find(s), std::string::npos) << s << " in\n" << c.text;
  }
  EXPECT_EQ(c.text.find("\u00AD"), std::string::npos) << "the soft hyphen is not shown";
  EXPECT_TRUE(base::is_valid_utf8(c.text));
  EXPECT_EQ(h.text(), c.text);
  // The handler keeps the original file bytes unchanged.
  EXPECT_EQ(c.pdf_bytes, pdf_fixture("lettera.pdf"));
  // chars in text order, each inside its page's text.
  for (std::size_t i = 0; i < c.chars.size(); ++i) {
    const PdfChar& ch = c.chars[i];
    if (i > 0) {
      EXPECT_GT(ch.start, c.chars[i - 1].start);
    }
    // A page's text ends two bytes before the next page starts, at the joiner; the last page's
    // text ends with the whole text.
    const std::size_t page_end =
        ch.page + 1 < c.pages.size() ? c.pages[ch.page + 1].text_start - 2 : c.text.size();
    EXPECT_GE(ch.start, c.pages[ch.page].text_start);
    EXPECT_LE(ch.end, page_end);
  }
}

TEST(OpenPdf, CharacterOutsideTheBmpIsOneCharWithOneBox) {
  const PdfHandler h = open_or_fail(pdf_fixture("fuori_bmp.pdf"));
  const PdfContent& c = h.content();
  // A character outside the Basic Multilingual Plane is one 4-byte UTF-8 sequence and must have
  // exactly one record.
  const std::size_t at = c.text.find("\U0001D400");
  ASSERT_NE(at, std::string::npos) << c.text;
  std::size_t boxes = 0;
  for (const PdfChar& ch : c.chars) {
    if (ch.start == at) {
      EXPECT_EQ(ch.end, at + 4);
      ++boxes;
    }
  }
  EXPECT_EQ(boxes, 1u);
}

// The text layer keeps the hyphen at the end of the line. Reflowing for DOCX removes it because
// the next line starts in lower case.
TEST(OpenPdf, LineEndHyphenEndsItsLineAndTheDocxJoinsTheWord) {
  const PdfHandler h = open_or_fail(pdf_fixture("trattino.pdf"));
  EXPECT_NE(h.text().find("documen-\ntazione"), std::string::npos) << h.text();
  const std::vector<DocxParagraph> paragraphs = reflow_paragraphs(h.text());
  ASSERT_FALSE(paragraphs.empty());
  EXPECT_NE(paragraphs[0].text.find("la documentazione completa"), std::string::npos)
      << paragraphs[0].text;
}

// Accents drawn as separate glyphs must read as composed letters, while back quotes around a word,
// as in `ls`, stay as written.
TEST(OpenPdf, TexAccentsReadAsTheirLetters) {
  const PdfHandler h = open_or_fail(pdf_fixture("accenti_tex.pdf"));
  const PdfContent& c = h.content();
  for (const char* word : {"Nicol\u00F2 Rossi", "pu\u00F2", "citt\u00E0", "perch\u00E9",
                           "cos\u00EC", "\u00C8 deciso", "na\u00EFve", "`ls`"}) {
    EXPECT_NE(c.text.find(word), std::string::npos) << word << " in\n" << c.text;
  }
  // «ò» is one character with one box over both glyphs, inside the line.
  const std::size_t at = c.text.find("\u00F2");
  const auto o = std::find_if(c.chars.begin(), c.chars.end(),
                              [&](const PdfChar& ch) { return ch.start == at; });
  ASSERT_NE(o, c.chars.end());
  // ò takes two bytes in UTF-8.
  EXPECT_EQ(o->end, at + 2);
  const PdfChar& before = *(o - 1);
  // Its box touches the previous letter and shares its bottom, which shows the merged box lies on
  // the line.
  EXPECT_FLOAT_EQ(o->box.left, before.box.right);
  EXPECT_EQ(o->box.bottom, before.box.bottom);
}

// Control glyphs in the text layer turn into spaces, so they cannot form a blank line. The only
// "\n\n" is the page joiner, and the DOCX gets exactly one page break.
TEST(OpenPdf, ControlGlyphsNeverForgeAPageBreak) {
  const PdfHandler h = open_or_fail(pdf_fixture("controlli_nel_testo.pdf"));
  const PdfContent& c = h.content();
  ASSERT_EQ(c.pages.size(), 2u);
  // The only blank line is the one between the two pages.
  EXPECT_EQ(c.text.find("\n\n"), c.pages[1].text_start - 2) << c.text;
  EXPECT_EQ(c.text.find("\n\n", c.pages[1].text_start - 1), std::string::npos);
  for (const char ch : c.text) {
    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t')
        << "control " << int(ch);
  }
  EXPECT_NE(c.text.find("Sia x   y   z la somma"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("termini \t con"), std::string::npos) << c.text;
  std::size_t docx_breaks = 0;
  for (const DocxParagraph& p : reflow_paragraphs(c.text)) docx_breaks += p.page_break_before;
  EXPECT_EQ(docx_breaks, 1u);
}

// Text that form fields and annotations draw through their appearances is read as page text.
TEST(OpenPdf, FormFieldsAndAnnotationsAreReadAndThePageKeepsItsSize) {
  const PdfHandler form = open_or_fail(pdf_fixture("modulo.pdf"));
  EXPECT_NE(form.text().find("Bianchi Giuseppe"), std::string::npos) << form.text();
  const PdfHandler note = open_or_fail(pdf_fixture("annotazione.pdf"));
  EXPECT_NE(note.text().find("Telefonare a Giulia Verdi"), std::string::npos) << note.text();
  // The annotated page inherits its media box from the page tree.
  ASSERT_EQ(note.content().pages.size(), 1u);
  EXPECT_EQ(note.content().pages[0].width, 595.0f);
  EXPECT_EQ(note.content().pages[0].height, 842.0f);
}

// What no viewer of ours draws is not read either: the pages where it is
// are named, so the user knows what the output lacks.
TEST(OpenPdf, FieldsAndCommentsWithoutAppearanceAreNamed) {
  // Fields and comments without an appearance are not read; the note names their pages instead.
  const PdfHandler h = open_or_fail(pdf_fixture("senza_aspetto.pdf"));
  EXPECT_EQ(h.text().find("Bianchi"), std::string::npos) << h.text();
  EXPECT_EQ(h.notes(),
            (std::vector<std::string>{
                kDocxNote,
                "ATTENZIONE: nelle pagine 1 campi dei moduli o commenti compilati sono privi di "
                "aspetto grafico: il loro testo non viene analizzato né riprodotto (stampa di "
                "nuovo il documento in PDF per includerlo)."}));
  // Those with an appearance are read, and need no note.
  for (const char* drawn : {"modulo.pdf", "annotazione.pdf"}) {
    EXPECT_EQ(open_or_fail(pdf_fixture(drawn)).notes(), std::vector<std::string>{kDocxNote}) << drawn;
  }
}

TEST(OpenPdf, PagesLostAtADamagedPageAreNamed) {
  // Reading stops at the damaged second page: only page 1 is kept, and pages 2 to 3 are named as
  // missing.
  const PdfHandler h = open_or_fail(pdf_fixture("pagina_rotta.pdf"));
  EXPECT_EQ(h.content().pages.size(), 1u);
  EXPECT_EQ(h.notes(),
            (std::vector<std::string>{
                kDocxNote,
                "ATTENZIONE: le pagine da 2 a 3 non si possono leggere (pagina danneggiata): il "
                "contenuto non viene analizzato e manca nel documento prodotto."}));
}

// A small file can ask for a page of millions of characters; the page is
// refused, by its number, before its text is read.
TEST(OpenPdf, PagesBeyondTheBudgetsAreRefusedByNumber) {
  const struct {
    const char* fixture;
    std::string want;
  } cases[] = {
      {"operatori_200k.pdf",
       "PDF troppo complesso: la pagina 1 contiene più di 100.000 blocchi di testo"},
      {"caratteri_120k.pdf", "PDF troppo complesso: la pagina 2 contiene più di 100.000 caratteri"},
  };
  // Each limit is checked per page, reported with the page number, and fails the whole opening.
  for (const auto& c : cases) {
    const base::Result<PdfHandler> h = open_pdf(pdf_fixture(c.fixture), OutputMode::Docx, nullptr);
    ASSERT_FALSE(h.ok()) << c.fixture;
    EXPECT_EQ(h.error(), c.want);
  }
}

// Each failure refuses the whole document with a message saying what to do; arbitrary text is
// treated as a damaged PDF.
TEST(OpenPdf, Failures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"password", pdf_fixture("lettera_protetta.pdf"),
       "PDF protetto da password: rimuovi la protezione e riprova"},
      {"not_a_pdf", "Gentile Mario Rossi",
       "PDF danneggiato o incompleto: prova a riscaricarlo o a stamparlo di nuovo in PDF"},
      {"no_pages", pdf_fixture("senza_pagine.pdf"), "PDF senza pagine"},
  };
  for (const Case& c : cases) {
    const base::Result<PdfHandler> h = open_pdf(c.bytes, OutputMode::Docx, nullptr);
    ASSERT_FALSE(h.ok()) << c.name;
    EXPECT_EQ(h.error(), c.want) << c.name;
  }
}

// --- The OCR fallback and the notes (pagine_miste.pdf: 1 readable, 2 blank,
// 3 private-use code points, 4 Cyrillic letters, 5 only "12"). ---

const std::string kUnreadable2345 =
    "ATTENZIONE: pagine senza testo leggibile: 2, 3, 4, 5. Il loro contenuto non viene analizzato "
    "(OCR non disponibile o nessun testo riconosciuto).";

std::vector<bool> readable_flags(const PdfContent& c) {
  std::vector<bool> flags;
  for (const PdfPage& p : c.pages) flags.push_back(p.readable);
  return flags;
}

// Returns page i's text, from its text_start to two bytes before the next page's start, or to the
// end of the text for the last page.
std::string page_text(const PdfContent& c, std::size_t i) {
  const std::size_t end = i + 1 < c.pages.size() ? c.pages[i + 1].text_start - 2 : c.text.size();
  return c.text.substr(c.pages[i].text_start, end - c.pages[i].text_start);
}

// Without a working engine, illegible pages keep their digital text (page 3's private-use text,
// page 5's "12") but are marked unreadable and named in one note. The same holds whether no engine
// is given or the given one reports a failure, and no page is ever sent to it.
TEST(OcrFallback, WithoutOcrIllegiblePagesKeepTheirTextButAreNotReadable) {
  for (const bool unavailable_engine : {false, true}) {
    ScriptedOcr down({}, base::fail("modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)"));
    const PdfHandler h = open_or_fail(pdf_fixture("pagine_miste.pdf"), OutputMode::Docx,
                                      unavailable_engine ? &down : nullptr);
    const PdfContent& c = h.content();
    EXPECT_EQ(readable_flags(c), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(c.notes, (std::vector<std::string>{kDocxNote, kUnreadable2345}));
    EXPECT_EQ(page_text(c, 1), "");
    EXPECT_NE(page_text(c, 2).find("\uE04C"), std::string::npos) << "digital text kept";
    EXPECT_EQ(page_text(c, 4), "12");
    EXPECT_TRUE(down.seen().empty());
  }
}

// Without OCR a picture on a page with text cannot be read; the notes say so
// instead of letting its content pass as looked at.
TEST(OcrFallback, WithoutOcrPicturesOnPagesWithTextAreNamed) {
  // Same two cases for a page with legible text that also holds a picture: the page stays
  // readable, and a note asks for the picture to be checked by hand.
  for (const bool unavailable_engine : {false, true}) {
    ScriptedOcr down({}, base::fail("modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)"));
    const PdfHandler h = open_or_fail(pdf_fixture("immagine_su_pagina.pdf"), OutputMode::RedactedPdf,
                                      unavailable_engine ? &down : nullptr);
    EXPECT_EQ(readable_flags(h.content()), std::vector<bool>{true});
    EXPECT_NE(std::find(h.content().notes.begin(), h.content().notes.end(),
                        "ATTENZIONE: le immagini nelle pagine 1 non sono state lette (OCR non "
                        "disponibile): il loro contenuto non viene analizzato né oscurato; "
                        "controllale a mano."),
              h.content().notes.end());
    EXPECT_TRUE(down.seen().empty());
  }
}

// Page 1 is legible, so pages 2 to 5 go to OCR in order. Page 3's private-use text is replaced by
// the recognised text and noted. Page 4 keeps its Cyrillic text, since "abc" is too little, and
// stays unreadable; page 5 gets no text. Notes run: mode, OCR pages, replaced pages, unreadable
// pages.
TEST(OcrFallback, RecognisedTextReplacesOrIsUndone) {
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{ocr_line("Pagina due"), ocr_line("riga due", 100, 260)}});  // page 2
  script.push_back(OcrPage{{ocr_line("Testo vero letto")}});                              // page 3
  script.push_back(OcrPage{{ocr_line("abc")}});                                           // page 4
  script.push_back(OcrPage{});                                                            // page 5
  ScriptedOcr ocr(std::move(script));
  const PdfHandler h = open_or_fail(pdf_fixture("pagine_miste.pdf"), OutputMode::Text, &ocr);
  const PdfContent& c = h.content();
  ASSERT_EQ(ocr.seen().size(), 4u);
  // 200 dpi, RGB: 595 points give 1653 pixels.
  EXPECT_EQ(ocr.seen()[0].width, 1653u);
  // The height follows the page's ratio: 842 × 1653 / 595 ≈ 2339.2, rounded to 2339.
  EXPECT_EQ(ocr.seen()[0].height, 2339u);
  EXPECT_EQ(ocr.seen()[0].channels, 3u);

  EXPECT_EQ(page_text(c, 1), "Pagina due\nriga due");
  EXPECT_EQ(page_text(c, 2), "Testo vero letto");
  EXPECT_NE(page_text(c, 3).find("\u0412"), std::string::npos) << "too little recognised: undone";
  EXPECT_EQ(page_text(c, 4), "");
  EXPECT_EQ(readable_flags(c), (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(c.notes,
            (std::vector<std::string>{
                kTextNote,
                "Testo riconosciuto con OCR sul dispositivo nelle pagine: 2, 3. L'OCR può "
                "sbagliare: rileggi con attenzione e aggiungi a mano ciò che manca.",
                "Il testo digitale delle pagine 3 è illeggibile (caratteri codificati in modo non "
                "standard): è stato sostituito con quello riconosciuto dall'OCR.",
                "ATTENZIONE: pagine senza testo leggibile: 4, 5. Il loro contenuto non viene "
                "analizzato (OCR non disponibile o nessun testo riconosciuto)."}));

  // Boxes back in points: pixel (100, 200)-(120, 230) on 1653 × 2339.
  const std::size_t p = c.pages[1].text_start;
  const auto first = std::find_if(c.chars.begin(), c.chars.end(),
                                  [&](const PdfChar& ch) { return ch.start == p; });
  ASSERT_NE(first, c.chars.end());
  // Pixel x is divided by 1653 / 595, and pixel y, divided by 2339 / 842, is flipped against the
  // 842-point height, because raster rows count from the top while PDF y counts from the bottom.
  const float sx = 1653.0f / 595.0f;
  const float sy = 2339.0f / 842.0f;
  EXPECT_EQ(first->page, 1u);
  EXPECT_FLOAT_EQ(first->box.left, 100.0f / sx);
  EXPECT_FLOAT_EQ(first->box.right, 120.0f / sx);
  EXPECT_FLOAT_EQ(first->box.bottom, 842.0f - 230.0f / sy);
  EXPECT_FLOAT_EQ(first->box.top, 842.0f - 200.0f / sy);
  // The space of "Pagina due" has no box.
  std::size_t page2_boxes = 0;
  for (const PdfChar& ch : c.chars) page2_boxes += ch.page == 1;
  // "Pagina due" has 9 non-space glyphs and "riga due" has 7, giving 16 records; the line feed
  // between them gets no record either.
  EXPECT_EQ(page2_boxes, 16u);
}

// asked() counts requests for the engine. It stays 0 when every page is legible and is 1 when four
// pages need OCR.
TEST(OcrFallback, TheEngineIsAskedForAtTheFirstPageThatNeedsIt) {
  // Every page has text: the engine is never built.
  ScriptedOcr digital({});
  const PdfHandler letter = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::Docx, &digital);
  EXPECT_EQ(digital.asked(), 0);
  EXPECT_TRUE(digital.seen().empty());
  // Four pages need OCR: asked once, at the first of them.
  ScriptedOcr mixed({});
  const PdfHandler h = open_or_fail(pdf_fixture("pagine_miste.pdf"), OutputMode::Docx, &mixed);
  EXPECT_EQ(mixed.asked(), 1);
  EXPECT_EQ(mixed.seen().size(), 4u);
}

// An OCR error on any page fails the whole opening, and the engine's message is passed on
// unchanged.
TEST(OcrFallback, RecognitionFailureFailsTheOpening) {
  std::deque<base::Result<OcrPage>> script;
  script.push_back(base::fail("OCR: rete non caricata"));
  ScriptedOcr ocr(std::move(script));
  const base::Result<PdfHandler> h = open_pdf(pdf_fixture("pagine_miste.pdf"), OutputMode::Docx, &ocr);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "OCR: rete non caricata");
}

// A fully legible page gives only the mode note, and the mode alone decides the output format.
TEST(PdfHandlerOps, FormatAndModeNotes) {
  const std::string bytes = pdf_fixture("rotazione_0.pdf");
  const struct {
    OutputMode mode;
    std::string format;
    std::string note;
  } cases[] = {{OutputMode::Docx, "docx", kDocxNote},
               {OutputMode::RedactedPdf, "pdf", kRedactedNote},
               {OutputMode::Text, "txt", kTextNote}};
  for (const auto& c : cases) {
    const PdfHandler h = open_or_fail(bytes, c.mode);
    EXPECT_EQ(h.format(), c.format);
    EXPECT_EQ(h.notes(), std::vector<std::string>{c.note});
  }
}

// --- Text outputs. ---

TEST(ApplyReplacements, Table) {
  // Spans are byte ranges [start, end) of the text, applied in start order. A replacement that
  // overlaps one starting earlier, or one given earlier at the same start, is left out, and so is
  // one ending past the text. An empty span inserts. For example, replacing 10 to 20 (a to j) with
  // [A] leaves 0123456789[A]klmn….
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    std::vector<Replacement> reps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, text},
      {"overlap_second_left_out", {{"[B]", 15, 25}, {"[A]", 10, 20}},
       "0123456789[A]klmnopqrstuvwxyz"},
      {"equal_start_first_given_wins", {{"[A]", 2, 4}, {"[B]", 2, 6}},
       "01[A]456789abcdefghijklmnopqrstuvwxyz"},
      {"past_the_end_left_out", {{"[X]", 30, 99}}, text},
      {"two_in_order", {{"[B]", 20, 22}, {"[A]", 0, 1}},
       "[A]123456789abcdefghij[B]mnopqrstuvwxyz"},
      {"empty_span_inserts", {{"[E]", 5, 5}}, "01234[E]56789abcdefghijklmnopqrstuvwxyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(document::apply_replacements(text, c.reps), c.want) << c.name;
}

// Builds the expected paragraphs from (text, page break before) pairs.
std::vector<DocxParagraph> paras(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<DocxParagraph> out;
  for (const auto& [t, b] : list) out.push_back({t, b});
  return out;
}

TEST(ReflowParagraphs, Table) {
  struct Case {
    const char* name;
    std::string masked;
    std::vector<DocxParagraph> want;
  };
  // A line continues the paragraph unless the previous line ends in a full stop, colon or
  // semicolon, or the next starts with a space, a capital or a placeholder. A line-end hyphen
  // before a lower-case line is removed, and a comma joins with a space. Lines of only white space
  // do not split. Two or three line feeds make a page break, four add an empty page, and only a
  // page's first paragraph carries the break. CR is ignored.
  const std::vector<Case> cases = {
      {"empty", "", paras({{"", false}})},
      {"lower_case_continues", "La fattura\nè stata pagata", paras({{"La fattura è stata pagata", false}})},
      {"full_stop_ends", "Fine.\nnuova riga", paras({{"Fine.", false}, {"nuova riga", false}})},
      {"colon_ends", "Voci:\nuna", paras({{"Voci:", false}, {"una", false}})},
      {"semicolon_ends", "uno;\ndue", paras({{"uno;", false}, {"due", false}})},
      {"hyphen_undone", "docu-\nmento", paras({{"documento", false}})},
      {"upper_case_keeps_hyphen_and_splits", "Nord-\nEst", paras({{"Nord-", false}, {"Est", false}})},
      {"leading_space_never_continues", "uno\n  due", paras({{"uno", false}, {"due", false}})},
      {"comma_joins_with_a_space", "uno,\ndue", paras({{"uno, due", false}})},
      {"blank_lines_do_not_split", "uno\n\t \ndue", paras({{"uno due", false}})},
      {"two_pages", "a\n\nb", paras({{"a", false}, {"b", true}})},
      {"placeholder_starts_a_paragraph", "Gentile\n[PERSONA_1]", paras({{"Gentile", false}, {"[PERSONA_1]", false}})},
      {"crlf", "uno\r\ndue\r\n", paras({{"uno due", false}})},
      {"three_line_feeds", "a\n\n\nb", paras({{"a", false}, {"b", true}})},
      {"four_line_feeds_empty_page", "a\n\n\n\nb", paras({{"a", false}, {"", true}, {"b", true}})},
      {"page_break_only_on_first_of_page", "a\n\nB\nC", paras({{"a", false}, {"B", true}, {"C", false}})},
  };
  for (const Case& c : cases) {
    const std::vector<DocxParagraph> got = reflow_paragraphs(c.masked);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.want[i].text) << c.name << " #" << i;
      EXPECT_EQ(got[i].page_break_before, c.want[i].page_break_before) << c.name << " #" << i;
    }
  }
}

// The text output is exactly the masked text and reads back unchanged. Reading back invalid UTF-8
// gives one U+FFFD for each bad sequence, including the truncated three-byte one. The span is 11
// bytes long, the length of the name searched for.
TEST(PdfHandlerOps, TextAndDocxOutputsRoundTrip) {
  const std::string bytes = pdf_fixture("lettera.pdf");
  const PdfHandler text_handler = open_or_fail(bytes, OutputMode::Text);
  const std::string& text = text_handler.content().text;
  const std::size_t at = text.find("Mario Rossi");
  const std::vector<Replacement> reps = {{"[PERSONA_1]", at, at + 11}};
  const std::string masked = document::apply_replacements(text, reps);

  const base::Result<std::string> plain = text_handler.write_output(reps);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, masked);
  const auto plain_back = support::texts_of(text_handler.output_texts(*plain));
  ASSERT_TRUE(plain_back.ok());
  EXPECT_EQ(*plain_back, std::vector<std::string>{masked});
  const auto bad = support::texts_of(text_handler.output_texts("a\xff" "b\xe2\x82"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(*bad, std::vector<std::string>{"a\uFFFDb\uFFFD"});

  // The DOCX output reflows the masked text, so the placeholder sits inside the sentence joined
  // across line breaks.
  const PdfHandler docx_handler = open_or_fail(bytes, OutputMode::Docx);
  const base::Result<std::string> docx = docx_handler.write_output(reps);
  ASSERT_TRUE(docx.ok()) << docx.error();
  const auto texts = support::texts_of(docx_handler.output_texts(*docx));
  ASSERT_TRUE(texts.ok()) << texts.error();
  std::string all;
  for (const std::string& t : *texts) all += t;
  EXPECT_NE(all.find("con la presente il sottoscritto [PERSONA_1], nato a Roma"), std::string::npos) << all;
  EXPECT_NE(all.find("Seconda pagina"), std::string::npos);
  // The letter's first occurrence is replaced; the masked text holds the rest.
  EXPECT_EQ(all.find("sottoscritto Mario Rossi"), std::string::npos);
}

}  // namespace
}  // namespace corvane::io
