// Plain-text documents (txt, md, csv): the encoding is detected when the file
// is read, the text is anonymized as it stands (no CSV or Markdown syntax is
// parsed), and the result is always written back as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "document/handler.h"

namespace corvane::io {

// How a plain-text file was written; every tag but Utf8 is written back as
// UTF-8 with a byte-order mark.
enum class TextEncoding : std::uint8_t {
  Utf8 = 0,         // valid UTF-8 without a mark (also the empty file)
  Utf8Bom = 1,      // EF BB BF
  Utf16Le = 2,      // FF FE, or no mark and NUL high bytes throughout
  Utf16Be = 3,      // FE FF, or the same in big-endian order
  Windows1252 = 4,  // anything else
};

struct DecodedText {
  std::string text;  // valid UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::Utf8;
};

// Detects the encoding and decodes; never fails. Without a byte-order mark,
// bytes holding NULs are read as UTF-16 when every code unit is a text
// character and three in four have a zero high byte. Damaged input becomes
// U+FFFD: one per maximal invalid subpart of UTF-8, one per unpaired
// surrogate or trailing odd byte of UTF-16 (WHATWG decoders).
DecodedText decode_text(std::string_view bytes);

// The handler of a plain-text file. Holds the decoded text (zeroed when the
// handler goes), the extension word it was opened with and the encoding
// tag; never changes once built.
class TextHandler final : public document::DocumentHandler {
 public:
  TextHandler(std::string text, std::string format, TextEncoding encoding);

  std::string_view format() const override { return format_; }
  std::string_view text() const override { return text_; }
  // Applies the replacements by ascending start (stable). One that starts
  // before the end of the last one applied, starts after its own end, ends
  // beyond the text or cuts a character is passed over. Never fails.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // One text: decode_text of the bytes. Never fails.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;
  // Plain text carries no notes.
  std::vector<std::string> notes() const override { return {}; }

  TextEncoding encoding() const { return encoding_; }

 private:
  base::Secret text_;
  std::string format_;
  TextEncoding encoding_;
};

}  // namespace corvane::io
