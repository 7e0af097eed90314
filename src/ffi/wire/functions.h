// The engine library's functions: number, name, whether the call blocks the
// caller (sync) or runs on the library's threads (async), argument types in
// wire order, result type and error type. Both sides take encoding and
// decoding from here; schema.txt writes the same table as text, and the
// content hash that both sides compare at start is the hash of that text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ffi/wire/codec.h"
#include "ffi/wire/records.h"

namespace corvane::ffi::wire {

enum class Direction : std::uint8_t { Sync, Async };

// The error type of a function that declares none: a failure inside it
// reaches the caller as an abnormal failure (tag 3).
struct NoError {};

template <std::uint32_t Id, Direction D, class R, class E, class... A>
struct Function {
  static constexpr std::uint32_t kId = Id;
  static constexpr Direction kDirection = D;
  using Result = R;
  using Error = E;
  using Args = std::tuple<A...>;
};

template <class T>
struct Functions {
  using S = typename T::String;
  using B = typename T::Bytes;
  template <class E>
  using L = typename T::template List<E>;
  using Finding = FindingDtoT<T>;
  using Mapping = MappingEntryDtoT<T>;
  using OptS = std::optional<S>;
  static constexpr Direction Sync = Direction::Sync;
  static constexpr Direction Async = Direction::Async;

  // clang-format off
  struct AnalyzeText : Function<1, Async, L<Finding>, NoError, S> {
    static constexpr std::string_view kName = "analyzeText"; };
  struct AnalyzeTextAs : Function<2, Async, L<Finding>, NoError, S, S> {
    static constexpr std::string_view kName = "analyzeTextAs"; };
  struct AnonymizeDocument : Function<3, Async, AnonymizeDocumentResultDtoT<T>, S, B, S, L<Finding>, S> {
    static constexpr std::string_view kName = "anonymizeDocument"; };
  struct AnonymizeText : Function<4, Async, AnonymizeResultDtoT<T>, NoError, S, L<Finding>, S> {
    static constexpr std::string_view kName = "anonymizeText"; };
  struct BuildReport : Function<5, Async, ReportDtoT<T>, NoError, S, S, B, L<Finding>, S, L<S>, OptS> {
    static constexpr std::string_view kName = "buildReport"; };
  struct ClassifyText : Function<6, Async, DocKindDtoT<T>, NoError, S> {
    static constexpr std::string_view kName = "classifyText"; };
  struct CoreVersion : Function<8, Sync, S, NoError> {
    static constexpr std::string_view kName = "coreVersion"; };
  struct DocumentKinds : Function<9, Sync, L<DocKindDtoT<T>>, NoError> {
    static constexpr std::string_view kName = "documentKinds"; };
  struct InitApp : Function<10, Async, Unit, NoError> {
    static constexpr std::string_view kName = "initApp"; };
  struct NetAvailable : Function<11, Sync, bool, NoError> {
    static constexpr std::string_view kName = "netAvailable"; };
  struct NetCheckUpdate : Function<12, Async, std::optional<UpdateDtoT<T>>, S, S, S> {
    static constexpr std::string_view kName = "netCheckUpdate"; };
  struct NetSendEvents : Function<13, Async, std::uint32_t, S, L<S>> {
    static constexpr std::string_view kName = "netSendEvents"; };
  struct OpenDocument : Function<15, Async, DocumentInfoDtoT<T>, S, B, S> {
    static constexpr std::string_view kName = "openDocument"; };
  struct OpenVault : Function<16, Async, L<Mapping>, S, B, S> {
    static constexpr std::string_view kName = "openVault"; };
  struct RestoreDocument : Function<17, Async, RestoreDocumentResultDtoT<T>, S, B, S, L<Mapping>, bool> {
    static constexpr std::string_view kName = "restoreDocument"; };
  struct RestoreText : Function<18, Async, RestoreResultDtoT<T>, NoError, S, L<Mapping>, bool> {
    static constexpr std::string_view kName = "restoreText"; };
  struct SealVault : Function<19, Async, B, S, L<Mapping>, S, OptS> {
    static constexpr std::string_view kName = "sealVault"; };
  struct SupportedExtensions : Function<20, Sync, L<S>, NoError> {
    static constexpr std::string_view kName = "supportedExtensions"; };
  struct TelemetryCorrectionEvent : Function<21, Sync, OptS, NoError, S, S, S, bool> {
    static constexpr std::string_view kName = "telemetryCorrectionEvent"; };
  struct TelemetryDocumentEvent : Function<22, Sync, S, NoError, S, std::uint32_t, std::uint32_t, bool> {
    static constexpr std::string_view kName = "telemetryDocumentEvent"; };
  struct DocumentFormats : Function<23, Sync, L<FormatDtoT<T>>, NoError> {
    static constexpr std::string_view kName = "documentFormats"; };
  // clang-format on

  using All = std::tuple<AnalyzeText, AnalyzeTextAs, AnonymizeDocument, AnonymizeText, BuildReport,
                         ClassifyText, CoreVersion, DocumentKinds, InitApp, NetAvailable,
                         NetCheckUpdate, NetSendEvents, OpenDocument, OpenVault, RestoreDocument,
                         RestoreText, SealVault, SupportedExtensions, TelemetryCorrectionEvent,
                         TelemetryDocumentEvent, DocumentFormats>;

  // Every record type that crosses, for the schema text.
  using Records = std::tuple<Finding, Mapping, AnonymizeResultDtoT<T>, AnonymizeDocumentResultDtoT<T>,
                             DocumentInfoDtoT<T>, DocKindDtoT<T>, ReportDtoT<T>, RestoreResultDtoT<T>,
                             RestoreDocumentResultDtoT<T>, UpdateDtoT<T>, FormatDtoT<T>>;
};

template <class F>
inline constexpr bool has_error_v = !std::is_same_v<typename F::Error, NoError>;

// A function's schema line: "fn 2 analyzeTextAs async (String, String) ->
// List<FindingDto>", followed by " ! String" when it declares an error.
template <class Types, class F>
std::string function_schema() {
  std::string line = "fn " + std::to_string(F::kId) + " " + std::string(F::kName) +
                     (F::kDirection == Direction::Sync ? " sync (" : " async (");
  const char* sep = "";
  std::apply(
      [&](const auto&... arg) {
        ((line += sep, line += type_name<Types, std::remove_cvref_t<decltype(arg)>>(), sep = ", "),
         ...);
      },
      typename F::Args{});
  line += ") -> " + type_name<Types, typename F::Result>();
  if constexpr (has_error_v<F>) line += " ! " + type_name<Types, typename F::Error>();
  return line;
}

// Every line of the schema the code describes: the functions by number,
// then the records.
template <class Types>
std::string schema_lines() {
  using Fns = Functions<Types>;
  std::string out;
  std::apply([&](auto... f) { ((out += function_schema<Types, decltype(f)>() + "\n"), ...); },
             typename Fns::All{});
  std::apply([&](const auto&... r) {
    ((out += record_schema<Types, std::remove_cvref_t<decltype(r)>>() + "\n"), ...);
  }, typename Fns::Records{});
  return out;
}

}  // namespace corvane::ffi::wire
