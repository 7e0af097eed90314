// The client against the scripted library: loading and its failures, the
// reply tags, malformed replies, buffers given back, replies out of order,
// and what goes on the wire.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QThread>

#include <cstdint>
#include <vector>

#include "bridge/engine_bridge.h"
#include "fake_library.h"
#include "support.h"

namespace corvane::bridge {
namespace {

// Fake is declared before the bridge, so the library is loaded and reset before the bridge is
// built.
class FakeLibrary : public ::testing::Test {
 protected:
  // An initialised bridge over the fake.
  void init() {
    // Tag 0 with no value is a successful reply to InitApp, which returns nothing.
    fake.reply(Fns::InitApp::kId, 0);
    valueOfVoid(bridge.init());
  }
  // Waits for a void future and turns a stored BridgeException into a test failure carrying its
  // message.
  static void valueOfVoid(QFuture<void> f) {
    ASSERT_TRUE(settle(f));
    try {
      f.waitForFinished();
    } catch (const BridgeException& e) {
      FAIL() << e.what();
    }
  }

  Fake fake;
  EngineBridge bridge{QStringLiteral(CORVANE_FAKE_FFI)};
};

// Every field is set, and end minus start is 19 − 3 = 16, the length of the text. A field lost or
// swapped on the wire then makes the round trip unequal.
const FindingDto kFinding{"CF", "Codice fiscale", 3, 19, "VLNBRN80A01H501Z", 1.0f, "high",
                          "validato", true};

TEST_F(FakeLibrary, LoadFailuresSayWhy) {
  // A path in the temporary folder that does not exist. The message must start with the fixed
  // text, the path and ": ", followed by the loader's reason.
  const QString missing = QDir::temp().filePath(QStringLiteral("assente/libcorvane_ffi.so"));
  EngineBridge absent(missing);
  const BridgeError a = errorOf(absent.init());
  EXPECT_EQ(a.kind, ErrorKind::Load);
  EXPECT_TRUE(a.message.startsWith(QStringLiteral("Impossibile caricare la libreria del motore ") +
                                   missing + QStringLiteral(": ")))
      << a;
  EXPECT_FALSE(absent.isInitialized());

  // This library loads but lacks one entry point, so init fails with Load and names the missing
  // function.
  EngineBridge incomplete(QStringLiteral(CORVANE_FAKE_FFI_INCOMPLETE));
  const BridgeError b = errorOf(incomplete.init());
  EXPECT_EQ(b.kind, ErrorKind::Load);
  EXPECT_TRUE(b.message.endsWith(QStringLiteral(" non offre la funzione corvane_ffi_call_async"))) << b;
  EXPECT_FALSE(incomplete.isInitialized());
}

TEST_F(FakeLibrary, HashMismatchGivesBothNumbers) {
  // The fake reports a content hash that differs from CORVANE_FFI_CONTENT_HASH. The message shows
  // both hashes, the app's padded to eight hex digits, and no call reaches the library.
  fake.set_hash(0x12345678u);
  const BridgeError e = errorOf(bridge.init());
  EXPECT_EQ(e.kind, ErrorKind::State);
  EXPECT_EQ(e.message, QStringLiteral("L'app e la libreria del motore non sono allineate (hash della "
                                      "libreria 0x12345678, dell'app 0x%1): reinstalla Corvane")
                           .arg(CORVANE_FFI_CONTENT_HASH, 8, 16, QLatin1Char('0')));
  EXPECT_FALSE(bridge.isInitialized());
  EXPECT_EQ(fake.calls(), 0u) << "nothing is called on a library out of step";
}

TEST_F(FakeLibrary, InitOnceAndInitAppFailureKeepsItInitialised) {
  // Tag 3 fails init as Abnormal, yet the bridge counts as initialised. A second init is then
  // refused with State without calling the library again.
  fake.reply(Fns::InitApp::kId, 3, QStringLiteral("cartelle non trovate"));
  const BridgeError e = errorOf(bridge.init());
  EXPECT_EQ(e, (BridgeError{ErrorKind::Abnormal, QStringLiteral("cartelle non trovate")}));
  EXPECT_TRUE(bridge.isInitialized());
  EXPECT_EQ(fake.calls(), 1u);

  const BridgeError again = errorOf(bridge.init());
  EXPECT_EQ(again, (BridgeError{ErrorKind::State, QStringLiteral("Il motore è già stato inizializzato")}));
  EXPECT_EQ(fake.calls(), 1u) << "a second init calls nothing";
  EXPECT_TRUE(bridge.isInitialized());
}

TEST_F(FakeLibrary, CallsBeforeInitSendNothing) {
  // Before init, the async and the sync path give the same State error, with no call made and no
  // buffer allocated.
  const BridgeError async = errorOf(bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("testo")}));
  EXPECT_EQ(async.kind, ErrorKind::State);
  const auto sync = bridge.callSync<Fns::CoreVersion>({});
  ASSERT_FALSE(sync.ok());
  EXPECT_EQ(sync.error(), async);
  EXPECT_EQ(async.message,
            QStringLiteral("Il motore non è inizializzato: serve EngineBridge::init prima di ogni chiamata"));
  EXPECT_EQ(fake.calls(), 0u);
  EXPECT_EQ(fake.allocs(), 0u);
}

// Every tag a reply can carry, and what the call then gives.
TEST_F(FakeLibrary, ReplyTags) {
  init();
  // Tag 0 carries the value.
  fake.reply(Fns::CoreVersion::kId, 0, QStringLiteral("1.2.3"));
  EXPECT_EQ(*bridge.callSync<Fns::CoreVersion>({}), QStringLiteral("1.2.3"));

  // Tag 1 on a call that may fail gives a Failure carrying the engine's message.
  fake.reply(Fns::OpenDocument::kId, 1, QStringLiteral("formato .doc non supportato"));
  EXPECT_EQ(errorOf(bridge.callAsync<Fns::OpenDocument>({"x", QStringLiteral("doc")})),
            (BridgeError{ErrorKind::Failure, QStringLiteral("formato .doc non supportato")}));

  // The same tag 1 on analyzeText, which has no failure outcome, gives a Protocol error instead.
  fake.reply(Fns::AnalyzeText::kId, 1, QStringLiteral("errore"));
  EXPECT_EQ(errorOf(bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("t")})),
            (BridgeError{ErrorKind::Protocol,
                         QStringLiteral("Il motore ha risposto con un errore che analyzeText non prevede")}));

  // Tag 3 gives Abnormal with the engine's message.
  fake.reply(Fns::ClassifyText::kId, 3, QStringLiteral("guasto interno"));
  EXPECT_EQ(errorOf(bridge.callAsync<Fns::ClassifyText>({QStringLiteral("t")})),
            (BridgeError{ErrorKind::Abnormal, QStringLiteral("guasto interno")}));

  // An unknown tag gives Protocol, naming both the tag and the function.
  fake.reply(Fns::SupportedExtensions::kId, 7);
  const auto seven = bridge.callSync<Fns::SupportedExtensions>({});
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error(),
            (BridgeError{ErrorKind::Protocol, QStringLiteral("Risposta del motore con un esito "
                                                             "sconosciuto (tag 7) per supportedExtensions")}));

  // An empty optional encodes and decodes back to nullopt.
  fake.reply(Fns::NetCheckUpdate::kId, 0, std::optional<UpdateDto>());
  const auto noUpdate =
      bridge.callAsync<Fns::NetCheckUpdate>({QStringLiteral("0.1.0"), QStringLiteral("windows-installer")});
  EXPECT_EQ(valueOf(noUpdate), std::nullopt);
}

struct Malformed {
  const char* name;
  std::vector<std::uint8_t> reply;
  QString message;
};

// A reply that does not decode fails the call, and its buffer still goes
// back to the library: every allocation of the fake is freed.
TEST_F(FakeLibrary, MalformedRepliesFailAndAreFreed) {
  init();
  // A reply is the tag byte and then the value. A text is a 32-bit little-endian length followed
  // by its bytes. "truncated" announces 9 bytes but carries 1. "trailing" is a complete empty text
  // plus one extra byte. "empty" has no tag at all.
  const Malformed rows[] = {
      {"malformed_utf8", {0, 2, 0, 0, 0, 0xC3, 0x28}, "testo non in UTF-8 valido al byte 1"},
      {"lone_surrogate_bytes", {0, 3, 0, 0, 0, 0xED, 0xA0, 0x80}, "testo non in UTF-8 valido al byte 1"},
      {"truncated", {0, 9, 0, 0, 0, 'a'}, "lunghezza 9 oltre la fine dei dati al byte 1"},
      {"trailing", {0, 0, 0, 0, 0, 0}, "1 byte in eccesso dopo il byte 5"},
      {"empty", {}, "dati troncati al byte 0"},
  };
  for (const Malformed& row : rows) {
    // Each row starts from a reset fake before its reply is scripted.
    fake.reset();
    fake.raw(Fns::CoreVersion::kId, row.reply);
    const auto sync = bridge.callSync<Fns::CoreVersion>({});
    ASSERT_FALSE(sync.ok()) << row.name;
    EXPECT_EQ(sync.error(),
              (BridgeError{ErrorKind::Format,
                           QStringLiteral("Risposta del motore non valida per coreVersion: ") + row.message}))
        << row.name;
    // The buffer of a reply that fails to decode is still given back, so frees catch up with
    // allocs.
    EXPECT_EQ(fake.frees(), fake.allocs()) << row.name;

    // The same bytes go through the async path, where only the error kind and the freeing are
    // checked.
    fake.raw(Fns::AnalyzeTextAs::kId, row.reply);
    const BridgeError async =
        errorOf(bridge.callAsync<Fns::AnalyzeTextAs>({QStringLiteral("t"), QStringLiteral("auto")}));
    EXPECT_EQ(async.kind, ErrorKind::Format) << row.name;
    EXPECT_EQ(fake.frees(), fake.allocs()) << row.name;
  }
}

// Replies complete their own futures, in the order in which they arrive,
// on the application's thread.
TEST_F(FakeLibrary, AsyncRepliesOutOfOrder) {
  init();
  for (const char* text : {"uno", "due", "tre"}) {
    FindingDto f = kFinding;
    f.text = fromUtf8(text);
    fake.reply(Fns::AnalyzeText::kId, 0, QList<FindingDto>{f});
  }
  // With hold set, the fake keeps the calls instead of answering them, so all three wait until
  // they are released one by one.
  fake.hold(1);
  std::vector<QFuture<QList<FindingDto>>> futures;
  std::vector<int> order;
  std::vector<QThread*> threads;
  for (int i = 0; i < 3; ++i) {
    futures.push_back(bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("t")}));
    (void)futures.back().then([&, i](const QList<FindingDto>&) {
      order.push_back(i);
      threads.push_back(QThread::currentThread());
    });
  }
  ASSERT_EQ(fake.held(), 3u);
  // Release order 2, 0, 1. Each future still gets the reply scripted for its own call: future 0
  // gets "uno" even though it is released second.
  for (const std::size_t i : {2u, 0u, 1u}) {
    fake.release(i);
    ASSERT_TRUE(settle(futures[i]));
  }
  // Continuations are queued to the application's thread and run only once its events are
  // processed.
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
  for (QThread* t : threads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
  EXPECT_EQ(valueOf(futures[0]).front().text, QStringLiteral("uno"));
  EXPECT_EQ(valueOf(futures[1]).front().text, QStringLiteral("due"));
  EXPECT_EQ(valueOf(futures[2]).front().text, QStringLiteral("tre"));
  EXPECT_EQ(fake.frees(), fake.allocs());
}

// Takes plain ints so byte literals such as 0xEF need no casts.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Appends the characters of b without a terminator. A NUL byte must be passed explicitly, as a
// one-byte view.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the client writes for a call, byte for byte.
TEST_F(FakeLibrary, ArgumentsOnTheWire) {
  init();
  // Expected bytes: the empty list is just its count, 0. Then the length 22 of "chiave per il
  // collaudo" and its bytes. Then a single 0 byte for the absent optional.
  bridge.callAsync<Fns::SealVault>({{}, QStringLiteral("chiave per il collaudo"), std::nullopt});
  EXPECT_EQ(fake.lastArgs(), bytes({0, 0, 0, 0, 22, 0, 0, 0}) + "chiave per il collaudo" + std::string_view("\0", 1))
      << "an empty list is its count; the optional text goes absent";

  // A lone surrogate becomes U+FFFD (EF BF BD), each unit whole characters.
  bridge.callAsync<Fns::AnalyzeText>({QString(QChar(0xD83D)) + QStringLiteral("a")});
  // The length 4 is the three bytes of U+FFFD plus "a".
  EXPECT_EQ(fake.lastArgs(), bytes({4, 0, 0, 0, 0xEF, 0xBF, 0xBD, 'a'}));

  bridge.callAsync<Fns::AnalyzeTextAs>({QStringLiteral("è"), QStringLiteral("auto")});
  // "è" takes 2 UTF-8 bytes, C3 A8, followed by "auto" with length 4.
  EXPECT_EQ(fake.lastArgs(), bytes({2, 0, 0, 0, 0xC3, 0xA8, 4, 0, 0, 0}) + "auto");

  bridge.callAsync<Fns::AnonymizeText>({QString(), {kFinding}, QStringLiteral("reversible")});
  const std::vector<std::uint8_t> sent = fake.lastArgs();
  // Decodes the sent bytes back into the call's argument tuple. r.finish() must also succeed after
  // decoding.
  wire::Reader r(sent);
  std::tuple<QString, QList<FindingDto>, QString> back;
  ASSERT_TRUE(wire::decode<QtTypes>(r, back) && r.finish()) << r.error();
  EXPECT_EQ(std::get<1>(back), QList<FindingDto>{kFinding}) << "a finding round-trips equal";
  EXPECT_EQ(std::get<2>(back), QStringLiteral("reversible"));
}

// Lengths are 32-bit: a file of 2^31 bytes or more is refused before any
// byte is copied or any buffer asked for.
TEST_F(FakeLibrary, FileOfTwoGigabytesIsRefusedBeforeAnyCopy) {
  init();
  const std::size_t before = fake.allocs();
  // 2^31 bytes, left uninitialised so the test does not spend time filling them.
  const QByteArray huge(qsizetype(1) << 31, Qt::Uninitialized);
  const BridgeError open = errorOf(bridge.callAsync<Fns::OpenDocument>({huge, QStringLiteral("pdf")}));
  EXPECT_EQ(open, (BridgeError{ErrorKind::Failure, QStringLiteral("file troppo grande.")}));
  const BridgeError anonymize =
      errorOf(bridge.callAsync<Fns::AnonymizeDocument>(
          {huge, QStringLiteral("pdf"), {}, QStringLiteral("irreversible")}));
  EXPECT_EQ(anonymize, open);
  // Both refusals leave the fake's allocation count unchanged.
  EXPECT_EQ(fake.allocs(), before);
}

TEST(Records, EqualityHashAndHelpers) {
  const FindingDto a = kFinding;
  FindingDto b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // Equality includes the score, so changing only the score makes the records unequal.
  b.score = 0.95f;
  EXPECT_NE(a, b);
  // withAccepted returns a changed copy: a stays accepted, and flipping the flag back restores
  // equality.
  const FindingDto rejected = withAccepted(a, false);
  EXPECT_FALSE(rejected.accepted);
  EXPECT_EQ(withAccepted(rejected, true), a);

  const MappingEntryDto m1{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {"B. Valenti"}};
  const MappingEntryDto m2{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {"B. Valenti"}};
  EXPECT_EQ(m1, m2) << "value types: equal contents are equal records";
  EXPECT_EQ(qHash(m1), qHash(m2));

  // The extension is everything after the last dot, lowercased, and may include a slash, as in
  // "d/file". It is empty when there is no dot or the name ends in one. ".txt" gives "txt".
  const std::pair<const char*, const char*> names[] = {
      {"Scan.PDF", "pdf"}, {"a.tar.gz", "gz"}, {".txt", "txt"},   {"senza", ""},
      {"finale.", ""},     {"Relazione.Docx", "docx"}, {"cartella.d/file", "d/file"},
  };
  for (const auto& [name, ext] : names) {
    EXPECT_EQ(extensionOf(fromUtf8(name)), fromUtf8(ext)) << name;
  }
}

// Where the library is looked for: never the working folder in a release
// build.
TEST(LibrarySearch, ApplicationFolderFirst) {
  // A release build searches only beside the executable. Other builds also search, last of all, a
  // path ending in the build tree's src/ffi.
  const QStringList files = EngineBridge::libraryCandidates();
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(EngineBridge::libraryFileName());
#ifdef NDEBUG
  EXPECT_EQ(files, QStringList{beside});
#else
  EXPECT_TRUE(files.contains(beside));
  EXPECT_TRUE(files.last().endsWith(QStringLiteral("/src/ffi/libcorvane_ffi.so")));
#endif
}

}  // namespace
}  // namespace corvane::bridge
