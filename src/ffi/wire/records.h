// The records that cross between the app and the engine library, each once,
// over a side's own types (see codec.h): fields in wire order, which is also
// the order in which the records are built. Wire names are the app's
// (typeCode); C++ members are snake_case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ffi::wire {

// One finding; start and end are UTF-8 byte offsets into the analysed text.
template <class T>
struct FindingDtoT {
  static constexpr std::string_view kName = "FindingDto";
  typename T::String type_code;   // entity kind key: PERSONA, CF, ...
  typename T::String type_label;  // the kind's display label
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
  typename T::String text;
  float score = 0.0f;
  typename T::String confidence;  // "high", "medium" or "low"
  typename T::String source;      // validato, ..., propagazione, or manuale
  bool accepted = false;          // to be replaced

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("typeCode", s.type_code);
    f("typeLabel", s.type_label);
    f("start", s.start);
    f("end", s.end);
    f("text", s.text);
    f("score", s.score);
    f("confidence", s.confidence);
    f("source", s.source);
    f("accepted", s.accepted);
  }
  friend bool operator==(const FindingDtoT&, const FindingDtoT&) = default;
};

// One placeholder of a reversible anonymization; the app only carries these.
template <class T>
struct MappingEntryDtoT {
  static constexpr std::string_view kName = "MappingEntryDto";
  typename T::String token;
  typename T::String kind;
  typename T::String original;
  typename T::template List<typename T::String> variants;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("token", s.token);
    f("kind", s.kind);
    f("original", s.original);
    f("variants", s.variants);
  }
  friend bool operator==(const MappingEntryDtoT&, const MappingEntryDtoT&) = default;
};

template <class T>
struct AnonymizeResultDtoT {
  static constexpr std::string_view kName = "AnonymizeResultDto";
  typename T::String text;
  typename T::template List<MappingEntryDtoT<T>> mappings;
  typename T::template List<std::uint32_t> leaks;  // empty: no original survived

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("text", s.text);
    f("mappings", s.mappings);
    f("leaks", s.leaks);
  }
  friend bool operator==(const AnonymizeResultDtoT&, const AnonymizeResultDtoT&) = default;
};

template <class T>
struct AnonymizeDocumentResultDtoT {
  static constexpr std::string_view kName = "AnonymizeDocumentResultDto";
  typename T::Bytes bytes;  // the produced file
  typename T::String ext;   // its extension
  typename T::String text;
  typename T::template List<MappingEntryDtoT<T>> mappings;
  typename T::template List<typename T::String> problems;  // not empty: export blocked
  typename T::template List<typename T::String> notes;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("bytes", s.bytes);
    f("ext", s.ext);
    f("text", s.text);
    f("mappings", s.mappings);
    f("problems", s.problems);
    f("notes", s.notes);
  }
  friend bool operator==(const AnonymizeDocumentResultDtoT&,
                         const AnonymizeDocumentResultDtoT&) = default;
};

template <class T>
struct DocumentInfoDtoT {
  static constexpr std::string_view kName = "DocumentInfoDto";
  typename T::String format;
  typename T::String text;
  typename T::template List<typename T::String> notes;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("format", s.format);
    f("text", s.text);
    f("notes", s.notes);
  }
  friend bool operator==(const DocumentInfoDtoT&, const DocumentInfoDtoT&) = default;
};

template <class T>
struct DocKindDtoT {
  static constexpr std::string_view kName = "DocKindDto";
  typename T::String id;  // profile key
  typename T::String label;
  float score = 0.0f;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("id", s.id);
    f("label", s.label);
    f("score", s.score);
  }
  friend bool operator==(const DocKindDtoT&, const DocKindDtoT&) = default;
};

template <class T>
struct ReportDtoT {
  static constexpr std::string_view kName = "ReportDto";
  typename T::String name;
  typename T::String text;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("name", s.name);
    f("text", s.text);
  }
  friend bool operator==(const ReportDtoT&, const ReportDtoT&) = default;
};

template <class T>
struct RestoreResultDtoT {
  static constexpr std::string_view kName = "RestoreResultDto";
  typename T::String text;
  std::uint32_t restored = 0;
  std::uint32_t pending_deformed = 0;
  typename T::template List<typename T::String> unknown;
  typename T::template List<typename T::String> not_found;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("text", s.text);
    f("restored", s.restored);
    f("pendingDeformed", s.pending_deformed);
    f("unknown", s.unknown);
    f("notFound", s.not_found);
  }
  friend bool operator==(const RestoreResultDtoT&, const RestoreResultDtoT&) = default;
};

template <class T>
struct RestoreDocumentResultDtoT {
  static constexpr std::string_view kName = "RestoreDocumentResultDto";
  typename T::Bytes bytes;  // the restored file
  // Its extension: a restored PDF or picture is written as a DOCX.
  typename T::String ext;
  RestoreResultDtoT<T> result;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("bytes", s.bytes);
    f("ext", s.ext);
    f("result", s.result);
  }
  friend bool operator==(const RestoreDocumentResultDtoT&, const RestoreDocumentResultDtoT&) = default;
};

template <class T>
struct UpdateDtoT {
  static constexpr std::string_view kName = "UpdateDto";
  typename T::String version;
  typename T::String detail;
  typename T::String url;
  std::optional<typename T::String> extra_text;
  std::optional<std::uint64_t> extra_number;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("version", s.version);
    f("detail", s.detail);
    f("url", s.url);
    f("extraText", s.extra_text);
    f("extraNumber", s.extra_number);
  }
  friend bool operator==(const UpdateDtoT&, const UpdateDtoT&) = default;
};

// One format the library opens: its lower-case extension, whether its
// content is plain text (it comes back as the text itself, no document
// stays open), and whether its output is chosen after a colon
// ("pdf:redacted").
template <class T>
struct FormatDtoT {
  static constexpr std::string_view kName = "FormatDto";
  typename T::String extension;
  bool plain_text = false;
  bool output_choice = false;

  template <class Self, class F>
  static void for_each_field(Self& s, F&& f) {
    f("extension", s.extension);
    f("plainText", s.plain_text);
    f("outputChoice", s.output_choice);
  }
  friend bool operator==(const FormatDtoT&, const FormatDtoT&) = default;
};

}  // namespace corvane::ffi::wire
