// The real engine library through the client, as the app will use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/engine_bridge.h"
#include "io/ooxml/docx_writer.h"
#include "support.h"

namespace corvane::bridge {
namespace {

// One sentence holding a codice fiscale and an e-mail address. The analysis, anonymization and
// DOCX tests below all expect both values to be found in it.
const QString kCoreSentence = QStringLiteral(
    "Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, email bruno.valenti@example.it.");

// Each test gets its own bridge over the real engine library at CORVANE_ENGINE_FFI. SetUp
// initialises it, so every test body may call the engine at once.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    QFuture<void> started = bridge.init();
    // settle pumps the event loop until the future finishes, for up to two minutes. Asserting on
    // it first means a hung init fails here instead of blocking in waitForFinished.
    ASSERT_TRUE(settle(started));
    try {
      // A failed init stores a BridgeException that waitForFinished rethrows. Catching it turns
      // the failure into a test failure that carries the engine's message.
      started.waitForFinished();
    } catch (const BridgeException& e) {
      FAIL() << e.what();
    }
  }
  // Runs the real analysis and marks every finding accepted. That is the form in which findings
  // are handed to AnonymizeText and AnonymizeDocument in these tests.
  QList<FindingDto> accepted(const QString& text) {
    QList<FindingDto> findings = valueOf(bridge.callAsync<Fns::AnalyzeText>({text}));
    for (FindingDto& f : findings) f = withAccepted(f, true);
    return findings;
  }

  EngineBridge bridge{QStringLiteral(CORVANE_ENGINE_FFI)};
};

// Offsets are UTF-8 byte offsets: they slice the UTF-8 form of the text,
// also behind a leading U+FEFF and accented letters.
TEST_F(Engine, CoreSentenceGivesCodiceFiscaleAndEmailAtTheirOffsets) {
  // The second text puts U+FEFF and "à" before the sentence. U+FEFF takes 3 UTF-8 bytes but one
  // QString unit, and "à" takes 2 bytes against one unit. So offsets counted in QString units
  // would slice the wrong bytes at the check below.
  for (const QString& text : {kCoreSentence, QStringLiteral("\uFEFFPer l'attività: ") + kCoreSentence}) {
    const std::string utf8 = toUtf8(text);
    bool cf = false;
    bool email = false;
    for (const FindingDto& f : valueOf(bridge.callAsync<Fns::AnalyzeText>({text}))) {
      // Checked before substr, because substr throws when its start lies past the end of the
      // string.
      ASSERT_LE(f.end, utf8.size());
      EXPECT_EQ(utf8.substr(f.start, f.end - f.start), toUtf8(f.text));
      // The flags accumulate over all findings, so extra findings of other types do not fail the
      // test.
      cf = cf || (f.type_code == QStringLiteral("CF") && f.text == QStringLiteral("VLNBRN80A01H501Z"));
      email = email || (f.type_code == QStringLiteral("EMAIL") &&
                        f.text == QStringLiteral("bruno.valenti@example.it"));
    }
    EXPECT_TRUE(cf && email) << toUtf8(text);
  }
}

TEST_F(Engine, AnonymizeTextReversibleGivesTokensAndMapping) {
  for (const QString& text : {kCoreSentence, QStringLiteral("\uFEFF") + kCoreSentence}) {
    const AnonymizeResultDto r =
        valueOf(bridge.callAsync<Fns::AnonymizeText>({text, accepted(text), QStringLiteral("reversible")}));
    EXPECT_TRUE(r.leaks.isEmpty());
    EXPECT_FALSE(r.text.contains(QStringLiteral("VLNBRN80A01H501Z"))) << toUtf8(r.text);
    EXPECT_TRUE(r.text.contains(QStringLiteral("[CF_1]"))) << toUtf8(r.text);
    // A leading U+FEFF must survive anonymization, and must not be added when the input had none.
    EXPECT_EQ(r.text.startsWith(QChar(0xFEFF)), text.startsWith(QChar(0xFEFF)));
    bool cf = false;
    for (const MappingEntryDto& m : r.mappings) {
      cf = cf || (m.token == QStringLiteral("[CF_1]") && m.original == QStringLiteral("VLNBRN80A01H501Z"));
    }
    EXPECT_TRUE(cf);
  }
}

TEST_F(Engine, FindingThatDoesNotMatchIsAnAbnormalFailure) {
  QList<FindingDto> findings = accepted(kCoreSentence);
  ASSERT_FALSE(findings.isEmpty());
  // Moving the start one byte makes the finding no longer match the text at its offsets. The
  // engine must reject this as an abnormal failure that asks for a new analysis.
  findings.front().start += 1;
  const BridgeError e = errorOf(bridge.callAsync<Fns::AnonymizeText>({kCoreSentence, findings, QString()}));
  EXPECT_EQ(e, (BridgeError{ErrorKind::Abnormal,
                            QStringLiteral("il testo è cambiato dopo l'analisi: ripeti l'analisi")}));
}

TEST_F(Engine, DocxFromTheProjectsWriterAnonymizesWithoutProblems) {
  const auto docx = io::write_text_docx({{"Dichiarazione di prova", false}, {toUtf8(kCoreSentence), false}});
  ASSERT_TRUE(docx.ok()) << docx.error();
  // The writer's buffer reports an unsigned size, so it is cast to the signed qsizetype that
  // QByteArray takes.
  const QByteArray bytes(docx->data(), static_cast<qsizetype>(docx->size()));

  const DocumentInfoDto info = valueOf(bridge.callAsync<Fns::OpenDocument>({bytes, QStringLiteral("docx")}));
  // Findings are taken from info.text, the text the engine itself extracted, so their offsets fit
  // the document being anonymized.
  ASSERT_TRUE(info.text.contains(kCoreSentence)) << toUtf8(info.text);
  const AnonymizeDocumentResultDto r = valueOf(
      bridge.callAsync<Fns::AnonymizeDocument>(
          {bytes, QStringLiteral("docx"), accepted(info.text), QStringLiteral("irreversible")}));
  EXPECT_TRUE(r.problems.isEmpty()) << toUtf8(r.problems.join(QStringLiteral("; ")));
  EXPECT_EQ(r.ext, QStringLiteral("docx"));
  // The "irreversible" mode returns no mappings.
  EXPECT_TRUE(r.mappings.isEmpty());
  // Reopening the produced bytes must give back exactly the text the anonymization reported.
  const DocumentInfoDto reread = valueOf(bridge.callAsync<Fns::OpenDocument>({r.bytes, r.ext}));
  EXPECT_FALSE(reread.text.contains(QStringLiteral("VLNBRN80A01H501Z")));
  EXPECT_EQ(reread.text, r.text);

  // The same DOCX bytes declared as "doc" are refused by the declared extension, as an ordinary
  // Failure.
  const BridgeError refused = errorOf(bridge.callAsync<Fns::OpenDocument>({bytes, QStringLiteral("doc")}));
  EXPECT_EQ(refused.kind, ErrorKind::Failure);
  EXPECT_TRUE(refused.message.startsWith(QStringLiteral("formato Word 97-2003 (.doc) non supportato")));
}

TEST_F(Engine, QuickQuestions) {
  // callSync returns a result with ok()/error() straight away, not a future, for calls that answer
  // quickly.
  const auto version = bridge.callSync<Fns::CoreVersion>({});
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_FALSE(version->isEmpty());
  const auto kinds = bridge.callSync<Fns::DocumentKinds>({});
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(kinds->size(), 9);
  const auto exts = bridge.callSync<Fns::SupportedExtensions>({});
  ASSERT_TRUE(exts.ok());
  EXPECT_TRUE(exts->contains(QStringLiteral("docx")));
  const BridgeError damaged =
      errorOf(bridge.callAsync<Fns::OpenVault>({QByteArray("x"), QStringLiteral("chiave per il collaudo")}));
  EXPECT_EQ(damaged, (BridgeError{ErrorKind::Failure,
                                  QStringLiteral("il file è troppo corto per essere una chiave di ripristino")}));
  const MappingEntryDto entry{QStringLiteral("[PERSONA_1]"), QStringLiteral("PERSONA"),
                              QStringLiteral("Bruno Valenti"), {}};
  // With the last argument true, "[Persona 1]", written differently from the token "[PERSONA_1]",
  // is still restored. It counts as one replacement.
  const RestoreResultDto restored =
      valueOf(bridge.callAsync<Fns::RestoreText>({QStringLiteral("Firma: [Persona 1]."), {entry}, true}));
  EXPECT_EQ(restored.text, QStringLiteral("Firma: Bruno Valenti."));
  EXPECT_EQ(restored.restored, 1u);
}

TEST_F(Engine, ManyCallsInFlightComplete) {
  std::vector<QFuture<QList<FindingDto>>> futures;
  // All ten calls are in flight before any is awaited. Each address carries its index, so a reply
  // delivered to the wrong future fails the text comparison.
  for (int i = 0; i < 10; ++i) {
    futures.push_back(bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("Scrivere a persona%1@example.it.").arg(i)}));
  }
  for (int i = 0; i < 10; ++i) {
    const QList<FindingDto> findings = valueOf(futures[i]);
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings.front().text, QStringLiteral("persona%1@example.it").arg(i));
  }
}

}  // namespace
}  // namespace corvane::bridge
