// The anonymize screen on a long document (400 paragraphs, 2,400 findings,
// every value its own group), in the real window on the offscreen platform
// over a scripted engine that answers at once, so every figure is the app's
// own cost: from the engine's reply of an analysis to the review drawn, from
// a tap on a finding to the window drawn again, and from «Pseudonimizza» to
// the result drawn. Each iteration ends with the window rendered.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

#include "driver.h"
#include "features/anonymize/anonymize_model.h"
#include "long_document.h"
#include "shell/startup.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

struct Screen {
  Screen() {
    doc = longDocument();
    app.settings.setOnboardingDone();
    app.engine.analyzeAsAnswers.set(doc.findings);
    AnonymizeResultDto result;
    result.text = doc.text;
    app.engine.anonymizeTextAnswers.set(result);
    driver = std::make_unique<Driver>(app);
    driver->resize(1280, 860);
    model = qobject_cast<AnonymizeModel*>(driver->object(QStringLiteral("anonymizeModel")));
  }

  // Runs what is pending (the formatting the decorator schedules included)
  // and renders the window.
  void draw() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(driver->window()->grabWindow());
  }

  void showReview() {
    if (model->text().isEmpty()) backToInput();
    model->analyze();
    Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; });
    draw();
  }

  void backToInput() {
    model->reset();
    model->setText(doc.text);
    draw();
  }

  TemporaryConfig config;
  TestApp app;
  LongDocument doc;
  std::unique_ptr<Driver> driver;
  AnonymizeModel* model = nullptr;
};

Screen& screen() {
  static int argc = 1;
  static char name[] = "review_bench";
  static char* argv[] = {name, nullptr};
  static Screen* s = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new QApplication(argc, argv);
    if (!prepareUi(*app)) std::abort();
    return new Screen;
  }();
  return *s;
}

// The engine's findings arrive; the review is drawn.
void BM_ReviewShown(benchmark::State& state) {
  Screen& s = screen();
  for (auto _ : state) {
    state.PauseTiming();
    s.backToInput();
    state.ResumeTiming();
    s.showReview();
  }
}
BENCHMARK(BM_ReviewShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A tap on a finding in the text, or on its group's box: one finding
// flips, the window is drawn again.
void BM_Tap(benchmark::State& state) {
  Screen& s = screen();
  if (s.model->phase() != AnonymizeModel::Review) s.showReview();
  int i = 0;
  for (auto _ : state) {
    s.model->toggle(i);
    s.draw();
    i = (i + 97) % int(s.doc.findings.size());
  }
}
BENCHMARK(BM_Tap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// «Pseudonimizza» on the confirmed review; the result is drawn.
void BM_Generate(benchmark::State& state) {
  Screen& s = screen();
  for (auto _ : state) {
    state.PauseTiming();
    if (s.model->phase() != AnonymizeModel::Review) s.showReview();
    s.model->setConfirmed(true);
    s.draw();
    state.ResumeTiming();
    s.model->generate();
    Driver::waitUntil([&] { return s.model->phase() == AnonymizeModel::Result; });
    s.draw();
    state.PauseTiming();
    s.model->backToReview();
    s.draw();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
