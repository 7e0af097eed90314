// The engine library through its C entry points, as the app calls them:
// arguments in a buffer of the library, replies taken and given back.
#include "ffi/corvane_ffi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/settings.h"
#include "engine/profile.h"
#include "ffi/dispatch.h"
#include "ffi/net.h"
#include "ffi/std_types.h"
#include "io/ooxml/docx_writer.h"
#include "ops/routing.h"
#include "ops/operations.h"

namespace corvane::ffi {
namespace {

using wire::Reader;
using wire::Writer;

// A request's arguments: a buffer from corvane_ffi_alloc and its byte count. The default sends a
// null pointer with length 0, for functions that take nothing.
struct Args {
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

using base::Secret;

// Plain strings of the test go on the wire as the library's texts.
template <class A>
auto on_wire(const A& a) {
  // std::string becomes Secret so the tuple encodes with the library's text type; every other type
  // passes through as it is.
  if constexpr (std::is_same_v<A, std::string>) {
    return Secret(a);
  } else {
    return a;
  }
}

// The arguments written into a buffer that the library allocated.
template <class... A>
Args args_of(const A&... a) {
  // The tuple is built once and encoded twice, so the measured size and the written bytes come
  // from the same values.
  const auto values = std::make_tuple(on_wire(a)...);
  // The first pass writes into a growing Writer only to learn the size. The buffer must come from
  // corvane_ffi_alloc before anything can be written into it.
  Writer measure;
  wire::encode<StdTypes>(measure, values);
  Args args{corvane_ffi_alloc(measure.size()), measure.size()};
  // This second Writer is bounded by the allocated span and fills exactly measure.size() bytes.
  Writer w({args.data, args.length});
  wire::encode<StdTypes>(w, values);
  return args;
}

// Copies the reply and hands the library's buffer straight back with corvane_ffi_free. The checks
// then work on a vector the test owns, and no reply buffer is left unfreed when an expectation
// fails.
std::vector<std::uint8_t> taken(std::uint8_t* reply, std::size_t length) {
  std::vector<std::uint8_t> out(reply, reply + length);
  corvane_ffi_free(reply);
  return out;
}

std::vector<std::uint8_t> call_sync(std::uint32_t id, Args args = {}) {
  std::uint8_t* reply = nullptr;
  std::size_t length = 0;
  // The library fills reply and length; taken copies and frees the reply.
  corvane_ffi_call_sync(id, args.data, args.length, &reply, &length);
  return taken(reply, length);
}

// Replies of asynchronous calls, by port, as the library's threads post them.
struct Inbox {
  // Guards replies, since post runs on the library's threads while wait_reply runs on the test
  // thread.
  std::mutex mutex;
  std::condition_variable arrived;
  // Each port keeps a list, not one slot, so a second reply on the same port is stored and can be
  // counted.
  std::map<std::int64_t, std::vector<std::vector<std::uint8_t>>> replies;
};
// A function-local static gives a single inbox shared by every test and thread in the process.
// Ports stay distinct across tests because send_async never reuses a number.
Inbox& inbox() {
  static Inbox box;
  return box;
}
void post(std::int64_t port, std::uint8_t* reply, std::size_t length) {
  // The copy and the free happen before the lock is taken, keeping the time under the mutex short.
  std::vector<std::uint8_t> bytes = taken(reply, length);
  std::lock_guard lock(inbox().mutex);
  inbox().replies[port].push_back(std::move(bytes));
  inbox().arrived.notify_all();
}

std::int64_t send_async(std::uint32_t id, Args args = {}) {
  // The atomic counter starts at 1 and is shared by all callers, so concurrent sends never get the
  // same port.
  static std::atomic<std::int64_t> next{1};
  const std::int64_t port = next++;
  // post is passed as the callback; the library calls it once per request with the reply for that
  // port.
  corvane_ffi_call_async(id, port, &post, args.data, args.length);
  return port;
}

std::vector<std::uint8_t> wait_reply(std::int64_t port) {
  std::unique_lock lock(inbox().mutex);
  // Waits up to 120 seconds for a reply on this port; the predicate also guards against spurious
  // wakeups.
  const bool came = inbox().arrived.wait_for(lock, std::chrono::seconds(120), [&] {
    return inbox().replies.count(port) > 0;
  });
  EXPECT_TRUE(came) << "no reply on port " << port;
  // On timeout the empty vector makes result_of and failure_of fail, and shutdown_scenario tests
  // for it directly.
  if (!came) return {};
  // Counts the replies at the moment of the wait. A duplicate arriving later is caught only by the
  // final count in shutdown_scenario.
  EXPECT_EQ(inbox().replies[port].size(), 1u) << "one reply per call";
  // Returns a copy; the entry stays in the map so later counts still see it.
  return inbox().replies[port].front();
}

std::vector<std::uint8_t> call_async(std::uint32_t id, Args args = {}) {
  return wait_reply(send_async(id, args));
}

// The result of a reply of tag 0.
template <class T>
T result_of(const std::vector<std::uint8_t>& reply) {
  Reader r(reply);
  // Set to 0xFF so that an empty reply, where get_u8 reads nothing, takes the failure branch
  // rather than passing as tag 0.
  std::uint8_t tag = 0xFF;
  T value{};
  EXPECT_TRUE(r.get_u8(tag));
  if (tag != 0) {
    Secret message;
    (void)StdTypes::get_string(r, message);
    // A non-zero tag is followed by a message string, which is reported and leaves value at its
    // default.
    ADD_FAILURE() << "tag " << int(tag) << ": " << message;
    return value;
  }
  // finish() fails if bytes remain after the value, so a reply longer than its type is caught.
  EXPECT_TRUE(wire::decode<StdTypes>(r, value) && r.finish()) << r.error();
  return value;
}

// The tag and message of a failed reply.
std::pair<int, std::string> failure_of(const std::vector<std::uint8_t>& reply) {
  Reader r(reply);
  std::uint8_t tag = 0;
  Secret message;
  // A failed reply is exactly a tag and one message: nothing may follow.
  EXPECT_TRUE(r.get_u8(tag) && StdTypes::get_string(r, message) && r.finish()) << r.error();
  return {tag, message.str()};
}

constexpr std::uint32_t kAnalyzeText = Fns::AnalyzeText::kId;
constexpr std::uint32_t kAnonymizeText = Fns::AnonymizeText::kId;
constexpr std::uint32_t kAnonymizeDocument = Fns::AnonymizeDocument::kId;
constexpr std::uint32_t kOpenDocument = Fns::OpenDocument::kId;

// Holds one codice fiscale and one email that the tests below expect to be found, masked and
// restored.
const std::string kCoreSentence =
    "Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, email bruno.valenti@example.it.";

std::vector<FindingDto> analyze(const std::string& text) {
  return result_of<std::vector<FindingDto>>(call_async(kAnalyzeText, args_of(text)));
}

TEST(Library, ReportsTheHashItWasBuiltWith) {
  EXPECT_EQ(corvane_ffi_content_hash(), CORVANE_FFI_CONTENT_HASH);
}

TEST(Library, QuickQuestionsAnswerAtOnce) {
  // The quick questions go through call_sync; calling them asynchronously is refused with tag 3 in
  // WrongCallsAreAbnormalFailures.
  EXPECT_FALSE(result_of<Secret>(call_sync(Fns::CoreVersion::kId)).empty());

  const auto kinds = result_of<std::vector<DocKindDto>>(call_sync(Fns::DocumentKinds::kId));
  // One kind for each profile, with "generico" first at score 1.0, and every id must parse back to
  // a profile.
  ASSERT_EQ(kinds.size(), static_cast<std::size_t>(engine::kProfileCount));
  EXPECT_EQ(kinds.front(), (DocKindDto{"generico", std::string(engine::label(engine::Profile::Generico)), 1.0f}));
  for (const DocKindDto& k : kinds) {
    EXPECT_TRUE(engine::parse_profile(k.id).has_value()) << k.id;
  }

  const auto exts = result_of<std::vector<Secret>>(call_sync(Fns::SupportedExtensions::kId));
  // Each of the 14 extensions must route to a reader; the next test pins their order.
  EXPECT_EQ(exts.size(), 14u);
  for (const Secret& ext : exts) {
    const auto route = ops::route_document(ext);
    EXPECT_TRUE(route.ok()) << ext << ": " << route.error();
  }
}

// The app lists and asks about the engine's own table, reader by reader:
// the same extensions in the same order, and the two facts the screens
// act on.
TEST(Library, FormatsAreTheEnginesTable) {
  const auto exts = result_of<std::vector<Secret>>(call_sync(Fns::SupportedExtensions::kId));
  const auto formats = result_of<std::vector<FormatDto>>(call_sync(Fns::DocumentFormats::kId));
  std::string shown, plain, choice;
  // Joins words with single spaces, so the lists below can be compared as one string.
  const auto add = [](std::string& list, std::string_view word) {
    list += (list.empty() ? "" : " ") + std::string(word);
  };
  // Same count and same order, checked index by index, so both calls read the same table.
  ASSERT_EQ(formats.size(), exts.size());
  for (std::size_t i = 0; i < exts.size(); ++i) {
    add(shown, exts[i].view());
    EXPECT_EQ(formats[i].extension, exts[i]);
    if (formats[i].plain_text) add(plain, formats[i].extension.view());
    if (formats[i].output_choice) add(choice, formats[i].extension.view());
  }
  EXPECT_EQ(shown, "txt md csv docx xlsx odt ods xml pdf png jpg jpeg tif tiff");
  EXPECT_EQ(plain, "txt md csv");
  EXPECT_EQ(choice, "pdf png jpg jpeg tif tiff");
}

struct WrongCall {
  const char* name;
  std::uint32_t id;
  bool sync;
  std::string message;
};

// Calls the library cannot serve are answered with tag 3, never dropped.
TEST(Library, WrongCallsAreAbnormalFailures) {
  // The rows cover an unknown id by each path, the sync id 8 (coreVersion) sent async, and the
  // async id 1 (analyzeText) sent sync.
  const WrongCall rows[] = {
      {"unknown_number", 7, true, "funzione sconosciuta: 7"},
      {"unknown_async", 99, false, "funzione sconosciuta: 99"},
      {"sync_called_async", 8, false,
       "la funzione coreVersion è sincrona e non può essere chiamata in questo modo"},
      {"async_called_sync", 1, true,
       "la funzione analyzeText è asincrona e non può essere chiamata in questo modo"},
  };
  for (const WrongCall& row : rows) {
    const auto reply = row.sync ? call_sync(row.id) : call_async(row.id);
    EXPECT_EQ(failure_of(reply), std::make_pair(3, row.message)) << row.name;
  }
}

// Copies bytes verbatim into a library buffer, skipping the encoder, so malformed arguments can be
// sent.
Args raw_args(std::string_view bytes) {
  Args args{corvane_ffi_alloc(bytes.size()), bytes.size()};
  std::copy(bytes.begin(), bytes.end(), args.data);
  return args;
}

// Arguments are decoded with every length and count checked; what does not
// decode is refused as a whole, before the function runs.
TEST(Library, MalformedArgumentsAreRefused) {
  const std::string prefix = "argomenti non validi per ";
  struct Row {
    const char* name;
    std::uint32_t id;
    std::string bytes;
    std::string message;
  };
  // The messages show lengths and counts as 4-byte little-endian signed values: FF FF FF 7F reads
  // as 2147483647 and FF FF FF FF as negative. "\0\0\0\0z" is an empty text followed by one stray
  // byte after byte 4.
  const Row rows[] = {
      {"no_arguments", kAnalyzeText, "", "analyzeText: dati troncati al byte 0"},
      {"malformed_utf8", kAnalyzeText, std::string("\x01\0\0\0\xC3", 5),
       "analyzeText: testo non in UTF-8 valido al byte 0"},
      {"negative_length", kAnalyzeText, "\xFF\xFF\xFF\xFF",
       "analyzeText: lunghezza negativa al byte 0"},
      {"trailing_bytes", kAnalyzeText, std::string("\0\0\0\0z", 5),
       "analyzeText: 1 byte in eccesso dopo il byte 4"},
      {"count_without_bytes", kAnonymizeText, std::string("\0\0\0\0\xFF\xFF\xFF\x7F", 8),
       "anonymizeText: numero di elementi 2147483647 impossibile per i 0 byte rimasti al byte 4"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure_of(call_async(row.id, raw_args(row.bytes))),
              std::make_pair(3, prefix + row.message))
        << row.name;
  }
  // A length beyond the buffer the library handed out.
  Args short_buffer = raw_args("ab");
  // Claims 64 bytes for a 2-byte buffer. The reply has no "argomenti non validi per" prefix,
  // unlike the decode failures above.
  short_buffer.length = 64;
  EXPECT_EQ(failure_of(call_async(kAnalyzeText, short_buffer)),
            std::make_pair(3, std::string("argomenti oltre la fine del buffer")));
}

// The findings' offsets are UTF-8 byte offsets into the text sent.
TEST(Library, CoreSentenceGivesCodiceFiscaleAndEmail) {
  const auto findings = analyze(kCoreSentence);
  bool cf = false;
  bool email = false;
  for (const FindingDto& f : findings) {
    ASSERT_LE(f.end, kCoreSentence.size());
    // Each finding's text must equal the bytes between its start and end in the sent text.
    EXPECT_EQ(kCoreSentence.substr(f.start, f.end - f.start), f.text) << f.type_code;
    cf = cf || (f.type_code == "CF" && f.text == "VLNBRN80A01H501Z");
    email = email || (f.type_code == "EMAIL" && f.text == "bruno.valenti@example.it");
  }
  EXPECT_TRUE(cf);
  EXPECT_TRUE(email);
}

// Takes the findings by value and marks every one accepted, so anonymization masks all of them.
std::vector<FindingDto> all_accepted(std::vector<FindingDto> findings) {
  for (FindingDto& f : findings) f.accepted = true;
  return findings;
}

TEST(Library, AnonymizeTextReversibleGivesTokensAndMapping) {
  // With a leading U+FEFF, every offset shifts by its 3 UTF-8 bytes, and the masking must still
  // land on the right spans.
  for (const std::string& text : {kCoreSentence, "\uFEFF" + kCoreSentence}) {
    const auto findings = all_accepted(analyze(text));
    const auto r = result_of<AnonymizeResultDto>(
        call_async(kAnonymizeText, args_of(text, findings, std::string("reversible"))));
    EXPECT_TRUE(r.leaks.empty());
    EXPECT_EQ(r.text.find("VLNBRN80A01H501Z"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("bruno.valenti@example.it"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("[CF_1]"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.view().starts_with("\uFEFF"), text.starts_with("\uFEFF")) << "the mark stays";
    bool cf = false;
    for (const MappingEntryDto& m : r.mappings) cf = cf || (m.token == "[CF_1]" && m.original == "VLNBRN80A01H501Z");
    EXPECT_TRUE(cf);

    // The irreversible mode gives tokens without numbers and no mapping.
    const auto plain = result_of<AnonymizeResultDto>(
        call_async(kAnonymizeText, args_of(text, findings, std::string("irreversible"))));
    EXPECT_TRUE(plain.mappings.empty());
    EXPECT_NE(plain.text.find("[CF]"), std::string::npos) << plain.text;
  }
}

// A finding that no longer fits the text is the caller's fault, reported as
// the engine's message (anonymizeText declares no error value).
TEST(Library, FindingThatDoesNotMatchIsAnAbnormalFailure) {
  // Offsets 0 to 16 of kCoreSentence hold "Il sig. Bruno Va", not the codice fiscale, so the
  // finding no longer fits the text.
  FindingDto wrong{"CF", "Codice fiscale", 0, 16, "VLNBRN80A01H501Z", 1.0f, "high", "validato", true};
  const auto reply = call_async(
      kAnonymizeText, args_of(kCoreSentence, std::vector<FindingDto>{wrong}, std::string()));
  EXPECT_EQ(failure_of(reply),
            std::make_pair(3, std::string("il testo è cambiato dopo l'analisi: ripeti l'analisi")));
}

TEST(Library, DocumentsOpenAndAnonymize) {
  const auto docx = io::write_text_docx({{"Dichiarazione di prova", false}, {kCoreSentence, false}});
  ASSERT_TRUE(docx.ok()) << docx.error();
  const Bytes bytes{Secret(*docx)};

  // "DOCX" is sent in capitals and comes back as "docx".
  const auto info = result_of<DocumentInfoDto>(
      call_async(kOpenDocument, args_of(bytes, std::string("DOCX"))));
  EXPECT_EQ(info.format, "docx");
  ASSERT_NE(info.text.find(kCoreSentence), std::string::npos) << info.text;

  const auto findings = all_accepted(analyze(info.text));
  const auto r = result_of<AnonymizeDocumentResultDto>(call_async(
      kAnonymizeDocument, args_of(bytes, std::string("docx"), findings, std::string("irreversible"))));
  // gtest evaluates the streamed message only when the check fails, so front() is reached only
  // when there is at least one problem.
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  EXPECT_EQ(r.ext, "docx");
  ASSERT_FALSE(r.bytes.data.empty());
  // The output is reread with the engine's own extractor. The code must be gone, and the text must
  // match what the call reported.
  const auto reread = ops::op_extract(r.bytes.data, "docx");
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_EQ(reread->text.find("VLNBRN80A01H501Z"), std::string::npos) << reread->text;
  EXPECT_EQ(reread->text, r.text);
}

TEST(Library, DocumentFailuresAreTheFunctionsOwnError) {
  // The expected text is taken from route_document, so the test follows its wording. Tag 1 is the
  // function's own declared error, not tag 3.
  const std::string refusal = ops::route_document("doc").error();
  EXPECT_EQ(failure_of(call_async(kOpenDocument, args_of(Bytes{"x"}, std::string("doc")))),
            std::make_pair(1, refusal));
  EXPECT_EQ(failure_of(call_async(kAnonymizeDocument,
                                  args_of(Bytes{"x"}, std::string("doc"), std::vector<FindingDto>{},
                                          std::string()))),
            std::make_pair(1, refusal));
}

// A reversible anonymization, its key sealed at the production cost (the
// one seal at that cost in the tests) and opened again, restores the text.
TEST(Library, AnonymizeSealOpenRestore) {
  // The findings are used as analyze returns them, without all_accepted; masked must still hold at
  // least one mapping.
  const auto findings = analyze(kCoreSentence);
  const auto masked = result_of<AnonymizeResultDto>(call_async(
      kAnonymizeText, args_of(kCoreSentence, findings, std::string("reversible"))));
  ASSERT_FALSE(masked.mappings.empty());
  const std::string passphrase = "una passphrase di collaudo";
  const auto sealed = result_of<Bytes>(call_async(
      Fns::SealVault::kId, args_of(masked.mappings, passphrase, std::optional<Secret>())));
  // Argon2id MODERATE: 3 operations over 256 MiB.
  EXPECT_EQ(sealed.data.view().substr(12, 12),
            std::string_view("\x03\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00", 12));

  // A wrong passphrase is the function's own error, tag 1, not an abnormal failure.
  EXPECT_EQ(failure_of(call_async(Fns::OpenVault::kId, args_of(sealed, std::string("altra")))),
            std::make_pair(1, std::string("impossibile aprire la chiave di ripristino: "
                                          "passphrase errata o file danneggiato")));
  const auto key = result_of<std::vector<MappingEntryDto>>(
      call_async(Fns::OpenVault::kId, args_of(sealed, passphrase)));
  EXPECT_EQ(key, masked.mappings);
  // The restore must put back every key entry and report no unknown token and no token left
  // unfound.
  const auto restored = result_of<RestoreResultDto>(
      call_async(Fns::RestoreText::kId, args_of(masked.text, key, false)));
  EXPECT_EQ(restored.text, kCoreSentence);
  EXPECT_EQ(restored.restored, key.size());
  EXPECT_TRUE(restored.unknown.empty() && restored.not_found.empty());

  const auto docx = io::write_text_docx({{masked.text.str(), false}});
  ASSERT_TRUE(docx.ok()) << docx.error();
  const auto doc = result_of<RestoreDocumentResultDto>(call_async(
      Fns::RestoreDocument::kId, args_of(Bytes{Secret(*docx)}, std::string("docx"), key, false)));
  EXPECT_EQ(doc.ext, "docx");
  // The DOCX reader's text ends its paragraph.
  const std::string docx_text = ops::op_extract(*docx, "docx")->text;
  // The expected text is the original sentence plus whatever the DOCX reader appends after the
  // masked text, taken from extracting the same file.
  EXPECT_EQ(doc.result.text, kCoreSentence + docx_text.substr(masked.text.size()));
  EXPECT_EQ(failure_of(call_async(Fns::RestoreDocument::kId,
                                  args_of(Bytes{"x"}, std::string("doc"), key, false))),
            std::make_pair(1, ops::route_document("doc").error()));
}

TEST(Library, ReportAndStatisticsEvents) {
  const auto findings = analyze(kCoreSentence);
  // The source bytes are a token and a sheet name contains the person's name. The report must show
  // the sheet as "- Foglio [PERSONA]" and no finding's text anywhere.
  const auto report = result_of<ReportDto>(call_async(
      Fns::BuildReport::kId,
      args_of(std::string("testo"), std::string("txt"), Bytes{"[PERSONA_1]"}, findings,
              std::string("reversible"), std::vector<Secret>{Secret("Foglio Bruno Valenti")},
              std::optional<Secret>())));
  EXPECT_NE(report.text.find("Origine: testo\n"), std::string::npos);
  EXPECT_NE(report.text.find("- Foglio [PERSONA]\n"), std::string::npos) << report.text;
  for (const FindingDto& f : findings) EXPECT_EQ(report.text.find(f.text), std::string::npos);

  // The FFI telemetry calls are sync and give the same JSON as document_event and correction_event
  // in events_test.
  EXPECT_EQ(result_of<Secret>(call_sync(Fns::TelemetryDocumentEvent::kId,
                                        args_of(std::string("pdf:docx"), 2u, 15u, true))),
            R"({"duration_ms":15,"event":"document","ext":"pdf:docx","reversible":true,"size_bucket":2})");
  EXPECT_EQ(result_of<std::optional<Secret>>(
                call_sync(Fns::TelemetryCorrectionEvent::kId,
                          args_of(std::string("CF"), std::string("rejected"), std::string("medium"), false))),
            std::optional<Secret>(
                R"({"action":"rejected","confidence":"medium","event":"correction","kind":"CF","manual":false})"));
  // A name passed as kind gives no event, sent across as an empty optional.
  EXPECT_EQ(result_of<std::optional<Secret>>(
                call_sync(Fns::TelemetryCorrectionEvent::kId,
                          args_of(std::string("Bruno"), std::string("added"), std::string("high"), true))),
            std::nullopt);
}

// Only calls that are answered before any connection: no test leaves the
// machine.
TEST(Library, NetworkFunctionsAnswerWithoutReachingOut) {
  if (!net::available()) GTEST_SKIP() << "built without network";
  EXPECT_TRUE(result_of<bool>(call_sync(Fns::NetAvailable::kId)));
  // One queued text that is not an event yields 1, and the test expects no connection to be made.
  EXPECT_EQ(result_of<std::uint32_t>(
                call_async(Fns::NetSendEvents::kId, args_of(std::vector<Secret>{Secret("Bruno Valenti")}))),
            1u);
  // The channel "../x" is refused before any request, as tag 1.
  EXPECT_EQ(failure_of(call_async(Fns::NetCheckUpdate::kId,
                                  args_of(std::string("0.1.0"), std::string("../x")))),
            std::make_pair(1, std::string("canale di aggiornamento non valido")));
}

TEST(Library, ClassifyText) {
  const auto kind = result_of<DocKindDto>(call_async(
      Fns::ClassifyText::kId,
      args_of(std::string("Fattura n. 12 del 3 marzo, imponibile, aliquota IVA, totale fattura, "
                          "partita IVA del cedente, fattura elettronica"))));
  EXPECT_EQ(kind.id, "fattura");
  EXPECT_EQ(kind.label, engine::label(engine::Profile::Fattura));
  EXPECT_GT(kind.score, 0.0f);
}

// Process-wide: the only test of this program that sets the folders. The
// library holds its own copy of the engine, so its dispatch is called here
// in this program's copy to see the folders it sets.
TEST(Library, InitAppGivesTheFoldersBesideTheExecutable) {
  // The first call runs in the library's copy of the engine. The dispatch call sets the folders in
  // this program's copy, where base:: can read them.
  result_of<wire::Unit>(call_async(Fns::InitApp::kId));
  const Buffer reply = dispatch(Fns::InitApp::kId, wire::Direction::Async, {});
  // The Buffer's bytes are copied into a vector so the same result_of check applies.
  result_of<wire::Unit>(std::vector<std::uint8_t>(reply.bytes().begin(), reply.bytes().end()));
  const auto exe = base::current_exe_path();
  ASSERT_TRUE(exe.ok());
  // The expected folders are derived from this executable's path, the same way the engine derives
  // them.
  const auto folders = ops::runtime_folders(*exe);
  EXPECT_EQ(base::exe_dir(), std::optional<std::string_view>(*folders.exe_dir));
  EXPECT_EQ(base::ocr_models_dir(), std::optional<std::string_view>(*folders.ocr_models_dir));
}

// Calls in flight at once each get their own answer, once.
TEST(Library, ManyAsyncCallsInFlight) {
  std::vector<std::pair<std::int64_t, std::string>> sent;
  // All 12 calls are sent before any is awaited. Each reply is matched to its port by the one
  // email in its text.
  for (int i = 0; i < 12; ++i) {
    const std::string email = "persona" + std::to_string(i) + "@example.it";
    sent.emplace_back(send_async(kAnalyzeText, args_of("Scrivere a " + email + " entro lunedì.")),
                      email);
  }
  for (const auto& [port, email] : sent) {
    const auto findings = result_of<std::vector<FindingDto>>(wait_reply(port));
    ASSERT_EQ(findings.size(), 1u) << email;
    EXPECT_EQ(findings[0].text, email);
  }
}

// At exit the app stops the pool: queued calls are answered with tag 3 and
// later ones at once; every call gets exactly one reply. Run in a child
// process, since the stop is for good.
void shutdown_scenario() {
  std::string long_text;
  // Fifty copies per call make each analysis slow, so most of the 40 calls are still queued when
  // the stop comes.
  for (int i = 0; i < 50; ++i) long_text += kCoreSentence + "\n";
  std::vector<std::int64_t> ports;
  for (int i = 0; i < 40; ++i) ports.push_back(send_async(kAnalyzeText, args_of(long_text)));
  corvane_ffi_shutdown();
  // Sent after the stop; it must still get a reply, the refusal.
  ports.push_back(send_async(kAnalyzeText, args_of(kCoreSentence)));
  int refused = 0;
  for (const std::int64_t port : ports) {
    const auto reply = wait_reply(port);
    // In the child, gtest failures are not seen by EXPECT_EXIT. Distinct exit codes report each
    // way the scenario failed: 2 for no reply, 3 for a wrong message, 4 for not exactly one reply
    // on some port, and 5 for nothing refused.
    if (reply.empty()) std::exit(2);
    // Only tag 3 replies are checked for the closing message; replies with any other tag count as
    // served.
    if (reply[0] == 3) {
      const auto [tag, message] = failure_of(reply);
      if (message != "il motore si sta chiudendo: la richiesta non è stata eseguita") std::exit(3);
      ++refused;
    }
  }
  std::lock_guard lock(inbox().mutex);
  for (const auto& [port, replies] : inbox().replies) {
    if (replies.size() != 1) std::exit(4);
  }
  // At least one call must have been refused, or the stop came after all the work and the test
  // proved nothing.
  std::exit(refused >= 1 ? 0 : 5);
}

TEST(LibraryDeathTest, ShutdownAnswersEveryCallOnce) {
  // The "threadsafe" style re-executes the test binary for the child rather than forking a process
  // that already has the library's threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shutdown_scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::ffi
