// A stand-in for the PDF library, for the loading tests: it exports every
// name the binding resolves as a stub that is never called, except
// FPDF_InitLibrary, which counts its calls (read back through
// fake_init_calls) and takes a moment, so concurrent first users overlap.
// Built twice: once complete, once with one export renamed away
// (-DFPDFText_GetBoundedText=...).
#include <atomic>
#include <chrono>
#include <thread>

#include "io/pdf/pdfium.h"

namespace {
std::atomic<int> init_calls{0};
}

#define FPDF_InitLibrary fake_unused_init
#define CORVANE_FAKE_STUB(result, name, params) \
  extern "C" __attribute__((visibility("default"))) void name() {}
CORVANE_PDFIUM_EXPORTS(CORVANE_FAKE_STUB)
#undef CORVANE_FAKE_STUB
#undef FPDF_InitLibrary

extern "C" __attribute__((visibility("default"))) void FPDF_InitLibrary() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  init_calls.fetch_add(1);
}

extern "C" __attribute__((visibility("default"))) int fake_init_calls() { return init_calls.load(); }
