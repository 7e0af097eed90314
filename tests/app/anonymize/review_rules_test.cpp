// The anonymize screen's rules: marking by hand, the counters and groups,
// the runs the document draws, the statistics events and the blocked text.
#include <QTest>

#include "features/anonymize/review.h"
#include "findings.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::anonymize;
using namespace corvane::app::testing;

// Registers QList<FindingDto> with the meta-type system, so the tables below can hold it as a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(QList<FindingDto>)

namespace {

// "text [start,end)" of each finding: what a table row expects.
QStringList describe(const QList<FindingDto>& findings) {
  // Prints byte offsets, because finding() fills start and end through Utf8Index. " m" is added
  // only when the source is "manuale". The helpers default to "validato", so in these tables only
  // marks made by markSelection carry it, as in "INDIRIZZO Via Roma [9,17) m".
  QStringList out;
  for (const FindingDto& f : findings) {
    out << QStringLiteral("%1 %2 [%3,%4)%5")
               .arg(f.type_code, f.text)
               .arg(f.start)
               .arg(f.end)
               .arg(f.source == QLatin1StringView("manuale") ? QStringLiteral(" m") : QString());
  }
  return out;
}

}  // namespace

// Each private slot is a test. A slot ending in _data fills the table for the slot of the same
// name, and QTest runs that slot once per row.
class ReviewRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // The from and to columns are UTF-16 units of text, while the expected strings give byte
  // offsets.
  void markSelection_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<FindingDto>>("existing");
    QTest::addColumn<QStringList>("expected");  // empty: nothing marked

    // Bytes and units agree up to the «è» at unit 33, which takes two bytes. After it every word
    // sits one byte further on: «lunga» is units 35–40 but bytes [36,41), and «VIA ROMA» at units
    // 42–50 becomes [43,51).
    const QString street = QStringLiteral("Abito in Via Roma 5. La via roma è lunga: VIA ROMA!");
    // Units 8 to 18 are " Via Roma " with its blanks, trimmed to 9–17. Every spelling of the
    // trimmed value, in any case, then gets its own manual mark.
    QTest::newRow("trimmed, every case") << street << 8 << 18 << QList<FindingDto>{}
                                         << QStringList{"INDIRIZZO Via Roma [9,17) m", "INDIRIZZO via roma [24,32) m",
                                                        "INDIRIZZO VIA ROMA [43,51) m"};
    // findingOf matches case-sensitively, so «ROMA» lands in the last «VIA ROMA» and «Roma 5» on
    // units 13–19. Both overlap a new mark and are dropped, whatever their acceptance. «lunga»
    // survives and is listed ahead of the marks.
    QTest::newRow("overlapping findings go, others stay")
        << street << 9 << 17
        << QList<FindingDto>{findingOf(street, "PERSONA", "Roma 5", "low", false), findingOf(street, "CAP", "lunga"),
                             findingOf(street, "COMUNE", "ROMA")}
        << QStringList{"CAP lunga [36,41)", "INDIRIZZO Via Roma [9,17) m", "INDIRIZZO via roma [24,32) m",
                       "INDIRIZZO VIA ROMA [43,51) m"};
    // Unit 8 is a single blank, so the trimmed selection is empty and markSelection gives no
    // result.
    QTest::newRow("blanks only") << street << 8 << 9 << QList<FindingDto>{} << QStringList{};
    QTest::newRow("empty selection") << street << 4 << 4 << QList<FindingDto>{} << QStringList{};
    // «İ» is two bytes and lower-cases to two units with QString::toLower:
    // the second mark would cover « istanbu».
    const QString turkish = QStringLiteral("İstanbul e istanbul");
    // Selecting the lower-case «istanbul» at units 11–19 also marks «İstanbul». The «İ» at unit 0
    // takes bytes 0–1, which shifts the second word to bytes [12,20).
    QTest::newRow("İ matches i, each mark on its own letters")
        << turkish << 11 << 19 << QList<FindingDto>{}
        << QStringList{"INDIRIZZO İstanbul [0,9) m", "INDIRIZZO istanbul [12,20) m"};
    // «😀» is two UTF-16 units and four bytes, so the selection 3–8 is «Rossì» and starts at byte
    // 5. «ì» adds a second byte, so the mark ends at 11, and «ROSSÌ» at unit 11 starts at byte 14.
    const QString astral = QStringLiteral("😀 Rossì e ROSSÌ");
    QTest::newRow("after a character outside the BMP")
        << astral << 3 << 8 << QList<FindingDto>{}
        << QStringList{"INDIRIZZO Rossì [5,11) m", "INDIRIZZO ROSSÌ [14,20) m"};
    const QString greek = QStringLiteral("ΟΔΟΣ e οδος");
    // Every Greek letter is two bytes: «ΟΔΟΣ» fills [0,8), and the selected lower-case word at
    // units 7–11 starts after " e " at byte 11.
    QTest::newRow("final sigma") << greek << 7 << 11 << QList<FindingDto>{}
                                 << QStringList{"INDIRIZZO ΟΔΟΣ [0,8) m", "INDIRIZZO οδος [11,19) m"};
  }
  void markSelection() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<FindingDto>, existing);
    QFETCH(QStringList, expected);
    const Utf8Index index(text);
    const auto marked = anonymize::markSelection(text, index, from, to, QStringLiteral("INDIRIZZO"), existing);
    if (expected.isEmpty()) {
      QVERIFY(!marked);
      return;
    }
    QVERIFY(marked);
    QCOMPARE(describe(*marked), expected);
    // Only the manual marks are checked, since kept findings keep their own fields. The label is
    // the kind with only its first letter upper-case, and a mark scores 1.0 against the helpers'
    // 0.9.
    for (const FindingDto& f : *marked) {
      if (f.source != QLatin1StringView("manuale")) continue;
      QCOMPARE(f.type_label, QStringLiteral("Indirizzo"));
      QCOMPARE(f.confidence, QStringLiteral("high"));
      QVERIFY(f.accepted);
      QCOMPARE(f.score, 1.0f);
    }
    // The same selection again replaces the first marks.
    const auto again = anonymize::markSelection(text, index, from, to, QStringLiteral("INDIRIZZO"), *marked);
    QCOMPARE(describe(*again), expected);
  }

  void countsAndGroups() {
    // Units: «Rossi» 0–5, «rossi» 7–12, «ROSSI» 14–19, «Bianchi» 21–28, «00100» 30–35 and the
    // second «Bianchi» 37–44; all ASCII, so bytes match.
    const QString text = QStringLiteral("Rossi, rossi, ROSSI; Bianchi; 00100; Bianchi");
    const QList<FindingDto> findings{
        findingOf(text, "PERSONA", "Rossi"),
        finding(text, "PERSONA", 7, 12, "medium", false),
        finding(text, "PERSONA", 14, 19, "low", false),
        findingOf(text, "PERSONA", "Bianchi", "low", false),
        findingOf(text, "CAP", "00100", "medium", true),
        finding(text, "PERSONA", 37, 44, "low", false),
    };
    const Counts counts = countFindings(findings);
    // Only the accepted findings, index 0 and the CAP at 4, are to redact. Of the four unticked
    // ones, just the "medium" finding at index 1 is to verify.
    QCOMPARE(counts.toRedact, 2);
    QCOMPARE(counts.toVerify, 1);  // "low" ones are not to verify

    // Groups join findings of one kind whose texts match in any case. They are ordered by their
    // first index, with indices ascending inside each group.
    const QList<FindingGroup> all = groupFindings(findings, false);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].indices, (QList<int>{0, 1, 2}));
    QVERIFY(!all[0].allAccepted);  // partly accepted: unticked
    QCOMPARE(all[1].indices, (QList<int>{3, 5}));
    QCOMPARE(all[2].indices, (QList<int>{4}));
    QVERIFY(all[2].allAccepted);

    // A group whose only open findings are "low" stays under the filter.
    const QList<FindingGroup> open = groupFindings(findings, true);
    // The fully accepted CAP group is the one that drops out when only open groups are asked for.
    QCOMPARE(open.size(), 2);
    QCOMPARE(open[0].indices.first(), 0);
    QCOMPARE(open[1].indices.first(), 3);
  }

  // One group for the spellings the engine replaces as one value: the
  // dotted capital I, and an accent precomposed or combining.
  void groupsByTheEnginesFolding() {
    // «İstanbul» is 0–8, «istanbul» 10–18 and «ISTANBUL» 20–28. The last name, spelled with a
    // combining grave, is seven units against the precomposed six, yet both share a group.
    const QString text = QStringLiteral("İstanbul, istanbul, ISTANBUL; Nicolò e Nicolo\u0300");
    const QList<FindingDto> findings{
        findingOf(text, "COMUNE", "İstanbul"),
        finding(text, "COMUNE", 10, 18, "high", true),
        finding(text, "COMUNE", 20, 28, "high", true),
        findingOf(text, "PERSONA", "Nicolò"),
        findingOf(text, "PERSONA", "Nicolo\u0300"),
    };
    const QList<FindingGroup> groups = groupFindings(findings, false);
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups[0].indices, (QList<int>{0, 1, 2}));
    QCOMPARE(groups[1].indices, (QList<int>{3, 4}));
  }

  void confidenceWords() {
    QCOMPARE(confidenceWord("high"), QStringLiteral("alta"));
    QCOMPARE(confidenceWord("medium"), QStringLiteral("media"));
    QCOMPARE(confidenceWord("low"), QStringLiteral("bassa"));
    // Any word other than "high" or "medium" reads as "bassa", the same as "low".
    QCOMPARE(confidenceWord("strana"), QStringLiteral("bassa"));
    QCOMPARE(entityKinds().size(), std::size_t(17));
    QCOMPARE(entityLabel("DOCUMENTO"), QStringLiteral("Documento d'identità"));
  }

  void runs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<FindingDto>>("findings");
    QTest::addColumn<QStringList>("expected");  // finding:start-end

    // Runs come in UTF-16 units and carry their finding's index in the list. «Roma» is finding 0
    // at 20–24, «Mario Rossi» is finding 1 at 0–11, and «Rossi», lying inside it, gets no run.
    const QString text = QStringLiteral("Mario Rossi abita a Roma");
    QTest::newRow("in text order, overlap not drawn")
        << text
        << QList<FindingDto>{findingOf(text, "COMUNE", "Roma"), findingOf(text, "PERSONA", "Mario Rossi"),
                             findingOf(text, "PERSONA", "Rossi")}
        << QStringList{"1:0-11", "0:20-24"};
    // Offsets inside a character go to the next boundary; a run ending after
    // an astral character covers both of its units.
    const QString astral = QStringLiteral("è😀x");
    // Only start and end are set here. In bytes «è» is 0–1, «😀» 2–5 and «x» 6; in units «è» is 0,
    // «😀» 1–2 and «x» 3. Start byte 1 moves up to byte 2, which is unit 1, and the run ends at
    // unit 3.
    FindingDto inside;
    inside.start = 1;  // inside «è»
    inside.end = 6;    // inside «😀»
    QTest::newRow("offsets inside characters") << astral << QList<FindingDto>{inside} << QStringList{"0:1-3"};
    FindingDto whole;
    whole.start = 0;
    whole.end = 6;
    QTest::newRow("astral character highlighted whole") << astral << QList<FindingDto>{whole} << QStringList{"0:0-3"};
  }
  void runs() {
    QFETCH(QString, text);
    QFETCH(QList<FindingDto>, findings);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const Run& r : highlightRuns(findings, Utf8Index(text)))
      got << QStringLiteral("%1:%2-%3").arg(r.finding).arg(r.start).arg(r.end);
    QCOMPARE(got, expected);
  }

  void runsSkipTabs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no tab") << QStringLiteral("Mario Rossi") << QStringList{"0:0-11"};
    QTest::newRow("across two cells") << QStringLiteral("Mario\tRossi") << QStringList{"0:0-5", "0:6-11"};
    // "\tMa\t\tRo\t" has tabs at units 0, 3, 4 and 7, which leaves 1–3 and 5–7. A run holding only
    // tabs gives nothing.
    QTest::newRow("tabs at both ends and twice inside")
        << QStringLiteral("\tMa\t\tRo\t") << QStringList{"0:1-3", "0:5-7"};
    QTest::newRow("only tabs") << QStringLiteral("\t\t") << QStringList{};
  }
  void runsSkipTabs() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    // One run of finding 0 over the whole text, written as {finding, start, end}.
    for (const Run& r : withoutTabs({{0, 0, text.size()}}, text))
      got << QStringLiteral("%1:%2-%3").arg(r.finding).arg(r.start).arg(r.end);
    QCOMPARE(got, expected);
  }

  void underlines() {
    const QString text = QStringLiteral("abc");
    // An accepted finding draws no underline whatever its confidence. An unticked one is dotted
    // when "low" and dashed when "medium" or "high".
    QCOMPARE(underlineOf(finding(text, "CF", 0, 1, "low", true)), Underline::none);
    QCOMPARE(underlineOf(finding(text, "CF", 0, 1, "low", false)), Underline::dotted);
    QCOMPARE(underlineOf(finding(text, "CF", 0, 1, "medium", false)), Underline::dashed);
    QCOMPARE(underlineOf(finding(text, "CF", 0, 1, "high", false)), Underline::dashed);
  }

  // What a change of the findings formats again: the ranges of the runs
  // that look different, and nothing else.
  void changedRanges_data() {
    QTest::addColumn<QList<FindingDto>>("before");
    QTest::addColumn<QList<FindingDto>>("after");
    QTest::addColumn<QStringList>("expected");
    // Units: «Rossi» 0–5, «Bianchi» 7–14, «Verdi» 17–22, «Roma» 33–37.
    const QString text = QStringLiteral("Rossi, Bianchi e Verdi abitano a Roma.");
    const FindingDto rossi = findingOf(text, "PERSONA", "Rossi");
    const FindingDto bianchi = findingOf(text, "PERSONA", "Bianchi", "medium", false);
    const FindingDto verdi = findingOf(text, "PERSONA", "Verdi", "low", false);
    const FindingDto roma = findingOf(text, "COMUNE", "Roma");
    const QList<FindingDto> all{rossi, bianchi, verdi, roma};
    // Copies the list and toggles the acceptance of finding i, so only that run's look changes.
    const auto flipped = [&](int i) {
      QList<FindingDto> out = all;
      out[i].accepted = !out[i].accepted;
      return out;
    };
    QTest::newRow("unchanged") << all << all << QStringList{};
    QTest::newRow("one accepted") << all << flipped(1) << QStringList{"7-14"};
    QTest::newRow("one rejected") << all << flipped(3) << QStringList{"33-37"};
    // Even a "low" finding counts: accepting it takes its dotted underline away.
    QTest::newRow("a low one accepted") << all << flipped(2) << QStringList{"17-22"};
    QTest::newRow("one marked by hand") << QList<FindingDto>{rossi, roma} << all << QStringList{"7-14", "17-22"};
    QTest::newRow("one gone") << all << QList<FindingDto>{rossi, bianchi, roma} << QStringList{"17-22"};
    // The new 7–22 run replaces Bianchi's 7–14 and swallows Verdi's 17–22. The expected ranges are
    // the new run and the vanished Verdi run, with no separate 7–14.
    QTest::newRow("the same start, longer")
        << all << QList<FindingDto>{rossi, finding(text, "PERSONA", 7, 22), roma} << QStringList{"7-22", "17-22"};
    // Only the kind differs, yet the run at 0–5 is reported, so the kind is part of a run's look.
    QTest::newRow("kind changed") << all << QList<FindingDto>{findingOf(text, "ORGANIZZAZIONE", "Rossi"), bianchi, verdi, roma}
                                  << QStringList{"0-5"};
  }
  void changedRanges() {
    QFETCH(QList<FindingDto>, before);
    QFETCH(QList<FindingDto>, after);
    QFETCH(QStringList, expected);
    // This must be the text of changedRanges_data, since the rows' offsets were taken from it.
    const QString text = QStringLiteral("Rossi, Bianchi e Verdi abitano a Roma.");
    const Utf8Index index(text);
    QStringList got;
    // Each side turns its findings into runs and then into looks. changedRanges compares the two
    // and yields start-end pairs in UTF-16 units.
    for (const auto& [start, end] : anonymize::changedRanges(runLooks(highlightRuns(before, index), before),
                                                             runLooks(highlightRuns(after, index), after))) {
      got << QStringLiteral("%1-%2").arg(start).arg(end);
    }
    QCOMPARE(got, expected);
  }

  void sizeBuckets_data() {
    QTest::addColumn<int>("units");
    QTest::addColumn<uint>("bucket");
    // The rows fit buckets of 3000 units counted upward from 1: sizes 0 to 3000 give 1, 3001 gives
    // 2, and a huge size stops at 10000.
    QTest::newRow("empty") << 0 << 1u;
    QTest::newRow("one") << 1 << 1u;
    QTest::newRow("3000") << 3000 << 1u;
    QTest::newRow("3001") << 3001 << 2u;
    QTest::newRow("held at 10000") << 40000000 << 10000u;
  }
  void sizeBuckets() {
    QFETCH(int, units);
    QFETCH(uint, bucket);
    QCOMPARE(sizeBucket(units), bucket);
  }

  void statistics() {
    FakeEngine engine;
    const QString text = QStringLiteral("Rossi Bianchi Verdi Neri");
    // The "manuale" source makes this a mark by hand, left unaccepted.
    FindingDto manual = finding(text, "PERSONA", 20, 24, "high", false, "manuale");  // marked, then unticked
    const QList<FindingDto> findings{findingOf(text, "PERSONA", "Rossi"),
                                     findingOf(text, "PERSONA", "Bianchi", "medium", false),
                                     findingOf(text, "NONE", "Verdi", "low", false), manual};
    // Only two findings give fix events: the unticked "medium" «Bianchi», reported as rejected,
    // and the manual «Neri», reported as added. The accepted «Rossi» and the "low" finding of kind
    // NONE give none.
    QCOMPARE(statisticsEvents(engine, findings, "pdf:docx", 3001, 12, true),
             (QStringList{"doc|pdf:docx|2|1", "fix|PERSONA|rejected|medium|0", "fix|PERSONA|added|high|1"}));
  }

  void blocked_data() {
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("message");
    const QString review = "Torna alla revisione e oscura (o rifiuta consapevolmente) tutte le occorrenze.";
    const QString outside =
        "Ciò che resta fuori dal testo revisionato non si può oscurare dalla revisione: correggilo nel file "
        "originale con il programma che l'ha creato (per esempio rinomina il segnalibro o il foglio), salvalo e "
        "riaprilo qui. Se invece quel valore può restare, torna alla revisione e rifiutalo.";
    const QString bookmark =
        "1 occorrenza di un valore sostituito resta nel file (fuori dal testo revisionato): segnalibro";
    // The same problem twice is listed once, but the header counts both as «2 problemi».
    QTest::newRow("in the text, listed once")
        << QStringList{"valore originale ancora presente", "valore originale ancora presente"}
        << "Il controllo anti-fuga ha bloccato l'esportazione (2 problemi):\n• valore originale ancora presente\n" +
               review;
    // One problem takes the singular «problema». A problem outside the reviewed text gets the
    // advice to fix the original file instead of the review advice.
    QTest::newRow("outside the text: what can be done there")
        << QStringList{bookmark}
        << "Il controllo anti-fuga ha bloccato l'esportazione (1 problema):\n• " + bookmark + "\n" + outside;
    // With both kinds of problem, the review advice comes first and the outside advice follows it.
    QTest::newRow("both")
        << QStringList{"valore originale ancora presente", bookmark}
        << "Il controllo anti-fuga ha bloccato l'esportazione (2 problemi):\n• valore originale ancora presente\n• " +
               bookmark + "\n" + review + "\n" + outside;
  }
  void blocked() {
    QFETCH(QStringList, problems);
    QFETCH(QString, message);
    QCOMPARE(blockedMessage(problems), message);
  }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(ReviewRulesTest)
#include "review_rules_test.moc"
