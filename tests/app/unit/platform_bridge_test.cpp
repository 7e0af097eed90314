// The platform bridge with scripted dialogs: MIME types, what the dialogs are
// asked, files read and written (never partially), and which addresses may
// reach the browser. The real Qt dialog is checked for its preset name and
// its filter that ignores case.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>

#include "fakes.h"
#include "platform/desktop_platform.h"
#include "shell/startup.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// Gives empty bytes when the file cannot be opened, so a missing file compares as empty content.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// The fakes are shared by all tests and reset in init(). dir_ is one temporary folder for the
// whole class.
class PlatformBridgeTest : public QObject {
  Q_OBJECT

  ScriptedFileDialogs dialogs_;
  RecordingUrlOpener opener_;
  QTemporaryDir dir_;

  // Each test builds its bridge over the shared fakes. The site prefix given here decides which
  // addresses openUrl lets through.
  PlatformBridge bridge() { return PlatformBridge(dialogs_, opener_, QStringLiteral("https://corvane.it/")); }

 private slots:
  void init() {
    // Assigning a new object drops both the scripted answers and the recorded requests of the
    // previous test.
    dialogs_ = ScriptedFileDialogs();
    opener_.opened.clear();
  }

  void mimeTypes_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("mime");
    QTest::newRow("txt") << "txt" << "text/plain";
    QTest::newRow("md") << "md" << "text/markdown";
    QTest::newRow("csv") << "csv" << "text/csv";
    QTest::newRow("json") << "json" << "application/json";
    QTest::newRow("xml") << "xml" << "text/xml";
    // Extensions match whatever their case, as "PDF" and "Jpeg" show.
    QTest::newRow("capitals") << "PDF" << "application/pdf";
    QTest::newRow("png") << "png" << "image/png";
    QTest::newRow("jpg") << "jpg" << "image/jpeg";
    QTest::newRow("jpeg") << "Jpeg" << "image/jpeg";
    QTest::newRow("tif") << "tif" << "image/tiff";
    QTest::newRow("tiff") << "tiff" << "image/tiff";
    QTest::newRow("docx") << "docx" << "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    QTest::newRow("xlsx") << "xlsx" << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    QTest::newRow("odt") << "odt" << "application/vnd.oasis.opendocument.text";
    QTest::newRow("ods") << "ods" << "application/vnd.oasis.opendocument.spreadsheet";
    QTest::newRow("outside the table") << "crv" << "application/octet-stream";
    QTest::newRow("empty") << "" << "application/octet-stream";
  }

  void mimeTypes() {
    QFETCH(QString, extension);
    QFETCH(QString, mime);
    QCOMPARE(PlatformBridge::mimeFor(extension), mime);
  }

  // Every document the engine opens is saved with its own type, never as
  // bare bytes.
  void everyFormatHasItsMimeType() {
    // Goes over the fake engine's own table of formats and requires a specific MIME type for each
    // extension in it.
    FakeEngine engine;
    for (const FormatDto& format : engine.documentFormats()) {
      QVERIFY2(PlatformBridge::mimeFor(format.extension) != QStringLiteral("application/octet-stream"),
               qPrintable(format.extension));
    }
  }

  void pickedFileGivesNameAndBytes() {
    // The name keeps its accent and its upper-case extension exactly as they are on disk.
    const QString path = dir_.filePath(QStringLiteral("Verbale è.PDF"));
    QVERIFY(writeAll(path, "%PDF-1.4"));
    dialogs_.openAnswers << path;
    PlatformBridge b = bridge();
    const std::optional<PickedFile> picked = waitFor(b.pickFile({"pdf", "docx"}, QStringLiteral("Documenti")));
    QVERIFY(picked);
    QCOMPARE(picked->name, QStringLiteral("Verbale è.PDF"));
    // The bytes are read only when bytes() is called, which returns a Result that can carry a read
    // error.
    const auto bytes = picked->bytes();
    QVERIFY(bytes.ok());
    QCOMPARE(*bytes, QByteArray("%PDF-1.4"));
    QCOMPARE(dialogs_.opens.size(), size_t(1));
    QCOMPARE(dialogs_.opens[0].label, QStringLiteral("Documenti"));
    QCOMPARE(dialogs_.opens[0].extensions, (QStringList{"pdf", "docx"}));
  }

  void cancelledPickGivesNone() {
    PlatformBridge b = bridge();
    // No open answers are scripted, so the exhausted list cancels and the pick gives no file.
    QVERIFY(!waitFor(b.pickFile({"crv"}, QStringLiteral("Chiave CORVANE"))));
  }

  void unreadableFileGivesItalianMessage() {
    // The path is never written, so reading it fails with the message for a moved file.
    const PickedFile gone{QStringLiteral("via.txt"), dir_.filePath(QStringLiteral("via.txt"))};
    const auto bytes = gone.bytes();
    QVERIFY(!bytes.ok());
    QCOMPARE(bytes.error(), std::string("il file non esiste più o è stato spostato"));
  }

  // A file the engine could not take is refused before it is read (a sparse
  // file: nothing of it is on the disk).
  void tooLargeFileRefusedUnread() {
    const QString path = dir_.filePath(QStringLiteral("enorme.pdf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 0x7FFFFFFF + 1 is 2^31 bytes, one byte past the largest value 0x7FFFFFFF. Resizing a file
    // that is still empty writes no data.
    QVERIFY(file.resize(qint64(0x7FFFFFFF) + 1));
    file.close();
    const auto bytes = PickedFile{QStringLiteral("enorme.pdf"), path}.bytes();
    QVERIFY(!bytes.ok());
    QCOMPARE(bytes.error(), std::string("il file è troppo grande: il limite è di 2 GB"));
  }

  // The dialog label is the extension in capitals ("TXT"), and the filter lists only that one
  // extension.
  void saveAsksWithFilterAndName() {
    const QString path = dir_.filePath(QStringLiteral("report.txt"));
    dialogs_.saveAnswers << path;
    PlatformBridge b = bridge();
    const auto saved = waitFor(b.saveBytes("ciao", QStringLiteral("txt"), QStringLiteral("report_anonimizzazione.txt")));
    QVERIFY(saved.ok() && *saved);
    QCOMPARE(readAll(path), QByteArray("ciao"));
    QCOMPARE(dialogs_.saves[0].label, QStringLiteral("TXT"));
    QCOMPARE(dialogs_.saves[0].extensions, QStringList{"txt"});
    QCOMPARE(dialogs_.saves[0].suggestedName, QStringLiteral("report_anonimizzazione.txt"));
  }

  // The old content is longer than the new. Reading back exactly "new" shows that no trailing
  // bytes of the old file remain.
  void saveReplacesExistingFile() {
    const QString path = dir_.filePath(QStringLiteral("documento_anonimizzato.docx"));
    QVERIFY(writeAll(path, "a much longer old content"));
    dialogs_.saveAnswers << path;
    PlatformBridge b = bridge();
    QVERIFY(*waitFor(b.saveBytes("new", QStringLiteral("docx"), QStringLiteral("documento_anonimizzato.docx"))));
    QCOMPARE(readAll(path), QByteArray("new"));
  }

  void cancelledSaveWritesNothing() {
    PlatformBridge b = bridge();
    // With no save answer, the dialog cancels. The result is a success holding false, and no file
    // is created.
    const auto saved = waitFor(b.saveBytes("x", QStringLiteral("crv"), QStringLiteral("chiave_ripristino.crv")));
    QVERIFY(saved.ok() && !*saved);
    QVERIFY(QDir(dir_.path()).entryList({"*.crv"}).isEmpty());
  }

  // A write that cannot be completed (here the chosen name is taken by a
  // folder) fails with an Italian sentence and leaves no temporary file.
  void failedSaveLeavesNoPartialFile() {
    // A separate folder is used so the listing afterwards shows only what the failed save left
    // behind.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chiave.crv"));
    QVERIFY(QDir().mkdir(path));
    dialogs_.saveAnswers << path;
    PlatformBridge b = bridge();
    const auto saved = waitFor(b.saveBytes("new key", QStringLiteral("crv"), QStringLiteral("chiave_ripristino.crv")));
    QVERIFY(!saved.ok());
    QCOMPARE(saved.error(), std::string("il nome indica una cartella, non un file"));
    // The listing includes hidden entries, so a leftover temporary file of any name would show
    // here.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"chiave.crv"});
    QVERIFY(QFileInfo(path).isDir());
  }

  // The chosen path sits in a folder that does not exist, so the write cannot start and the save
  // must fail.
  void saveIntoMissingFolderFails() {
    dialogs_.saveAnswers << dir_.filePath(QStringLiteral("missing/out.txt"));
    PlatformBridge b = bridge();
    const auto saved = waitFor(b.saveBytes("x", QStringLiteral("txt"), QStringLiteral("out.txt")));
    QVERIFY(!saved.ok());
  }

  // Only https addresses under the site prefix may open. Rows cover a longer host that starts with
  // the same name, user info before another host, a different scheme or scheme case, whitespace,
  // and the empty string.
  void addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("the site") << "https://corvane.it/" << true;
    QTest::newRow("a download under it") << "https://corvane.it/download/corvane-1.2.msi?x=1#a" << true;
    QTest::newRow("another host sharing the prefix") << "https://corvane.it.evil.example/" << false;
    QTest::newRow("user part naming another host") << "https://corvane.it@evil.example/" << false;
    QTest::newRow("plain http") << "http://corvane.it/" << false;
    QTest::newRow("capitals in the scheme") << "HTTPS://corvane.it/" << false;
    QTest::newRow("another scheme") << "javascript:alert(1)" << false;
    QTest::newRow("a line break") << "https://corvane.it/a\nb" << false;
    QTest::newRow("a blank") << "https://corvane.it/a b" << false;
    QTest::newRow("empty") << "" << false;
  }

  void addresses() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    PlatformBridge b = bridge();
    QCOMPARE(b.openUrl(address), opened);
    QCOMPARE(opener_.opened.size(), opened ? 1 : 0);
    // The address reaches the opener unchanged, compared in its fully encoded form.
    if (opened) QCOMPARE(opener_.opened[0].toString(QUrl::FullyEncoded), address);
  }

  // The desktop bridge has no item to pass at startup and never asks for autodiagnosis.
  void desktopHandsNothingOver() {
    PlatformBridge b = bridge();
    QVERIFY(!b.takeInitialItem());
    QVERIFY(!b.autodiagnosisRequested());
  }

  // The filter is the label followed by each extension as a *.ext pattern, all within parentheses.
  void filterLine() {
    QCOMPARE(nameFilter(QStringLiteral("Documenti"), {"pdf", "docx"}), QStringLiteral("Documenti (*.pdf *.docx)"));
    QCOMPARE(nameFilter(QStringLiteral("TXT"), {"txt"}), QStringLiteral("TXT (*.txt)"));
  }

  // The real save dialog presets the suggested name, lists files whatever
  // the case of their extension, and answers empty when cancelled.
  void desktopSaveDialog() {
    // Two of the files end in txt in different cases, and the pdf must not be listed.
    QTemporaryDir folder;
    for (const char* name : {"A.TXT", "b.txt", "c.pdf"}) QVERIFY(writeAll(folder.filePath(QString::fromLatin1(name)), {}));
    // The listing below expects these files, so their folder is made the working one before the
    // dialog opens.
    QVERIFY(QDir::setCurrent(folder.path()));
    DesktopFileDialogs desktop;
    QFuture<QString> answer = desktop.saveFile(QStringLiteral("TXT"), {"txt"}, QStringLiteral("documento_ripristinato.txt"));
    QFileDialog* dialog = nullptr;
    // saveFile returns a future while the modal dialog opens, so the test polls until the dialog
    // is the active modal widget.
    QTRY_VERIFY((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
             QStringLiteral("documento_ripristinato.txt"));
    QCOMPARE(dialog->nameFilters(), QStringList{"TXT (*.txt)"});
    auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    QVERIFY(list);
    const auto shown = [list] {
      QStringList names;
      const QModelIndex root = list->rootIndex();
      for (int row = 0; row < list->model()->rowCount(root); ++row) {
        names << list->model()->index(row, 0, root).data().toString();
      }
      names.sort();
      return names;
    };
    // The file list fills in after the dialog shows, so it is polled. The names are sorted so the
    // comparison does not depend on their order.
    QTRY_COMPARE(shown(), (QStringList{"A.TXT", "b.txt"}));
    // Rejecting the dialog must complete the future with an empty string.
    dialog->reject();
    QTRY_VERIFY(answer.isFinished());
    QCOMPARE(answer.result(), QString());
  }
};

// This test opens real Qt dialogs, so it needs a full application rather than a GUI-less one.
QTEST_MAIN(PlatformBridgeTest)
#include "platform_bridge_test.moc"
