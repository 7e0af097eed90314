// The PDF library, loaded at run time from a file beside the program and
// bound by export name. This header holds our own declarations of the part
// of its C interface that the readers and writers call, the one binding of
// the process, the lock every call takes, owners that release the
// library's handles under that lock, and the Italian sentences for the
// library's failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace corvane::io {

// ---------------------------------------------------------------------------
// The library's C types. Handles are pointers to types the library never
// shows; we only pass them back.

struct PdfiumDocumentTag;
struct PdfiumPageTag;
struct PdfiumTextPageTag;
struct PdfiumBitmapTag;
struct PdfiumPageObjectTag;
struct PdfiumFontTag;
struct PdfiumFormTag;
struct PdfiumAnnotationTag;
using FPDF_DOCUMENT = PdfiumDocumentTag*;
using FPDF_PAGE = PdfiumPageTag*;
using FPDF_TEXTPAGE = PdfiumTextPageTag*;
using FPDF_BITMAP = PdfiumBitmapTag*;
using FPDF_PAGEOBJECT = PdfiumPageObjectTag*;
using FPDF_FONT = PdfiumFontTag*;
using FPDF_FORMHANDLE = PdfiumFormTag*;
using FPDF_ANNOTATION = PdfiumAnnotationTag*;

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;
using FPDF_WIDESTRING = const unsigned short*;  // UTF-16LE, NUL-terminated

// A rectangle in page space: left, top, right, bottom (in this order).
struct FS_RECTF {
  float left;
  float top;
  float right;
  float bottom;
};

// The affine map (a b c d e f): x' = a x + c y + e, y' = b x + d y + f.
struct FS_MATRIX {
  float a;
  float b;
  float c;
  float d;
  float e;
  float f;
};

// The sink FPDF_SaveAsCopy and FPDF_SaveWithVersion write to: WriteBlock is
// called once per block and returns non-zero on success.
struct FPDF_FILEWRITE {
  int version;  // 1
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

// The form-filling callbacks. We provide none: the library calls a callback
// only when its slot is set, so only `version` matters; the slots are
// zeroed and leave room for every field of the interface's version 1
// (release, invalidation, cursor, timers, page lookups, actions and the
// scripting platform).
struct FPDF_FORMFILLINFO {
  int version = 1;
  void* callbacks[32] = {};
};

// Bitmap pixel formats.
inline constexpr int kBitmapGray = 1;  // 1 byte per pixel
inline constexpr int kBitmapBgr = 2;   // 3 bytes per pixel
inline constexpr int kBitmapBgrx = 3;  // 4 bytes per pixel, last unused
inline constexpr int kBitmapBgra = 4;  // 4 bytes per pixel

// FPDF_GetFormType: the document has no form.
inline constexpr int kFormTypeNone = 0;
// FPDFPage_Flatten: what a viewer shows on screen; its results.
inline constexpr int kFlattenForDisplay = 0;
inline constexpr int kFlattenFailed = 0;
inline constexpr int kFlattenDone = 1;
inline constexpr int kFlattenNothingToDo = 2;
// FPDF_SetFormFieldHighlightColor: every kind of field.
inline constexpr int kFormFieldAll = 0;
// Annotations: the subtypes of a comment written on the page and of a form
// field, the flags that keep one from being shown, and the appearance
// drawn normally.
inline constexpr int kAnnotFreeText = 3;
inline constexpr int kAnnotWidget = 20;
inline constexpr int kAnnotFlagHidden = 2;
inline constexpr int kAnnotFlagNoView = 32;
inline constexpr int kAppearanceNormal = 0;

// FPDFPageObj_GetType: a text object (one per text-showing operator), a
// picture, and a form XObject, which holds objects of its own.
inline constexpr int kPageObjectText = 1;
inline constexpr int kPageObjectImage = 3;
inline constexpr int kPageObjectForm = 5;

// Every export the system calls: result, name, parameters. The binding
// resolves each by this name right after loading.
#define CORVANE_PDFIUM_EXPORTS(X)                                                              \
  X(void, FPDF_InitLibrary, ())                                                                \
  X(FPDF_DOCUMENT, FPDF_LoadMemDocument64, (const void*, std::size_t, FPDF_BYTESTRING))        \
  X(unsigned long, FPDF_GetLastError, ())                                                      \
  X(FPDF_DOCUMENT, FPDF_CreateNewDocument, ())                                                 \
  X(void, FPDF_CloseDocument, (FPDF_DOCUMENT))                                                 \
  X(int, FPDF_GetPageCount, (FPDF_DOCUMENT))                                                   \
  X(FPDF_PAGE, FPDF_LoadPage, (FPDF_DOCUMENT, int))                                            \
  X(void, FPDF_ClosePage, (FPDF_PAGE))                                                         \
  X(float, FPDF_GetPageWidthF, (FPDF_PAGE))                                                    \
  X(float, FPDF_GetPageHeightF, (FPDF_PAGE))                                                   \
  X(unsigned long, FPDF_GetPageLabel, (FPDF_DOCUMENT, int, void*, unsigned long))              \
  X(int, FPDFPage_GetRotation, (FPDF_PAGE))                                                    \
  X(FPDF_BOOL, FPDF_GetPageBoundingBox, (FPDF_PAGE, FS_RECTF*))                                \
  X(void, FPDFPage_SetMediaBox, (FPDF_PAGE, float, float, float, float))                       \
  X(void, FPDFPage_SetCropBox, (FPDF_PAGE, float, float, float, float))                        \
  X(int, FPDFPage_Flatten, (FPDF_PAGE, int))                                                   \
  X(int, FPDFPage_GetAnnotCount, (FPDF_PAGE))                                                  \
  X(FPDF_ANNOTATION, FPDFPage_GetAnnot, (FPDF_PAGE, int))                                      \
  X(void, FPDFPage_CloseAnnot, (FPDF_ANNOTATION))                                              \
  X(int, FPDFAnnot_GetSubtype, (FPDF_ANNOTATION))                                              \
  X(int, FPDFAnnot_GetFlags, (FPDF_ANNOTATION))                                                \
  X(unsigned long, FPDFAnnot_GetAP, (FPDF_ANNOTATION, int, unsigned short*, unsigned long))    \
  X(unsigned long, FPDFAnnot_GetStringValue,                                                   \
    (FPDF_ANNOTATION, FPDF_BYTESTRING, unsigned short*, unsigned long))                        \
  X(unsigned long, FPDFAnnot_GetFormFieldValue,                                                \
    (FPDF_FORMHANDLE, FPDF_ANNOTATION, unsigned short*, unsigned long))                        \
  X(int, FPDFPage_CountObjects, (FPDF_PAGE))                                                   \
  X(FPDF_PAGEOBJECT, FPDFPage_GetObject, (FPDF_PAGE, int))                                     \
  X(int, FPDFPageObj_GetType, (FPDF_PAGEOBJECT))                                               \
  X(FPDF_BOOL, FPDFPageObj_GetBounds, (FPDF_PAGEOBJECT, float*, float*, float*, float*))       \
  X(int, FPDFFormObj_CountObjects, (FPDF_PAGEOBJECT))                                          \
  X(FPDF_PAGEOBJECT, FPDFFormObj_GetObject, (FPDF_PAGEOBJECT, unsigned long))                  \
  X(FPDF_TEXTPAGE, FPDFText_LoadPage, (FPDF_PAGE))                                             \
  X(void, FPDFText_ClosePage, (FPDF_TEXTPAGE))                                                 \
  X(int, FPDFText_CountChars, (FPDF_TEXTPAGE))                                                 \
  X(unsigned int, FPDFText_GetUnicode, (FPDF_TEXTPAGE, int))                                   \
  X(int, FPDFText_IsGenerated, (FPDF_TEXTPAGE, int))                                           \
  X(FPDF_BOOL, FPDFText_GetLooseCharBox, (FPDF_TEXTPAGE, int, FS_RECTF*))                      \
  X(int, FPDFText_GetBoundedText,                                                              \
    (FPDF_TEXTPAGE, double, double, double, double, unsigned short*, int))                     \
  X(FPDF_BITMAP, FPDFBitmap_CreateEx, (int, int, int, void*, int))                             \
  X(FPDF_BOOL, FPDFBitmap_FillRect, (FPDF_BITMAP, int, int, int, int, FPDF_DWORD))             \
  X(int, FPDFBitmap_GetWidth, (FPDF_BITMAP))                                                   \
  X(int, FPDFBitmap_GetHeight, (FPDF_BITMAP))                                                  \
  X(int, FPDFBitmap_GetStride, (FPDF_BITMAP))                                                  \
  X(int, FPDFBitmap_GetFormat, (FPDF_BITMAP))                                                  \
  X(void*, FPDFBitmap_GetBuffer, (FPDF_BITMAP))                                                \
  X(void, FPDFBitmap_Destroy, (FPDF_BITMAP))                                                   \
  X(void, FPDF_RenderPageBitmap, (FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))       \
  X(void, FPDF_RenderPageBitmapWithMatrix,                                                     \
    (FPDF_BITMAP, FPDF_PAGE, const FS_MATRIX*, const FS_RECTF*, int))                          \
  X(FPDF_FORMHANDLE, FPDFDOC_InitFormFillEnvironment, (FPDF_DOCUMENT, FPDF_FORMFILLINFO*))     \
  X(void, FPDFDOC_ExitFormFillEnvironment, (FPDF_FORMHANDLE))                                  \
  X(int, FPDF_GetFormType, (FPDF_DOCUMENT))                                                    \
  X(void, FPDF_SetFormFieldHighlightColor, (FPDF_FORMHANDLE, int, unsigned long))              \
  X(void, FPDF_SetFormFieldHighlightAlpha, (FPDF_FORMHANDLE, unsigned char))                   \
  X(void, FPDF_FFLDraw,                                                                        \
    (FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))                   \
  X(FPDF_PAGE, FPDFPage_New, (FPDF_DOCUMENT, int, double, double))                             \
  X(FPDF_PAGEOBJECT, FPDFPageObj_NewImageObj, (FPDF_DOCUMENT))                                 \
  X(FPDF_BOOL, FPDFImageObj_SetBitmap, (FPDF_PAGE*, int, FPDF_PAGEOBJECT, FPDF_BITMAP))        \
  X(void, FPDFPageObj_Transform,                                                               \
    (FPDF_PAGEOBJECT, double, double, double, double, double, double))                         \
  X(FPDF_BOOL, FPDFPageObj_SetMatrix, (FPDF_PAGEOBJECT, const FS_MATRIX*))                     \
  X(void, FPDFPageObj_Destroy, (FPDF_PAGEOBJECT))                                              \
  X(void, FPDFPage_InsertObject, (FPDF_PAGE, FPDF_PAGEOBJECT))                                 \
  X(FPDF_BOOL, FPDFPage_GenerateContent, (FPDF_PAGE))                                          \
  X(FPDF_FONT, FPDFText_LoadStandardFont, (FPDF_DOCUMENT, FPDF_BYTESTRING))                    \
  X(void, FPDFFont_Close, (FPDF_FONT))                                                         \
  X(FPDF_PAGEOBJECT, FPDFPageObj_CreateTextObj, (FPDF_DOCUMENT, FPDF_FONT, float))             \
  X(FPDF_BOOL, FPDFText_SetText, (FPDF_PAGEOBJECT, FPDF_WIDESTRING))                           \
  X(FPDF_BOOL, FPDFPageObj_SetFillColor,                                                       \
    (FPDF_PAGEOBJECT, unsigned int, unsigned int, unsigned int, unsigned int))                 \
  X(FPDF_BOOL, FPDF_ImportPagesByIndex,                                                        \
    (FPDF_DOCUMENT, FPDF_DOCUMENT, const int*, unsigned long, int))                            \
  X(FPDF_BOOL, FPDF_SaveAsCopy, (FPDF_DOCUMENT, FPDF_FILEWRITE*, FPDF_DWORD))                  \
  X(FPDF_BOOL, FPDF_SaveWithVersion, (FPDF_DOCUMENT, FPDF_FILEWRITE*, FPDF_DWORD, int))

// The binding table: one function pointer per export, all set once loading
// succeeded.
struct PdfiumApi {
#define CORVANE_PDFIUM_SLOT(result, name, params) result(*name) params = nullptr;
  CORVANE_PDFIUM_EXPORTS(CORVANE_PDFIUM_SLOT)
#undef CORVANE_PDFIUM_SLOT
};

// ---------------------------------------------------------------------------
// Loading.

// The library's file name on this platform.
inline constexpr std::string_view kPdfiumFileName = "libpdfium.so";

// The folders the library is looked for in, in order: the exe_dir setting,
// then CORVANE_PDFIUM_DIR when it is set and valid UTF-8 (an empty value
// included), then the folder of the running executable. `env_value` is the
// variable's raw value, null when unset.
std::vector<std::string> pdfium_candidates(std::optional<std::string_view> exe_dir,
                                           const char* env_value,
                                           std::optional<std::string_view> running_exe_dir);

// The library file inside `folder`, as a path the loader takes literally
// (never a bare name it would search for elsewhere: "" gives
// "./libpdfium.so").
std::string pdfium_path(std::string_view folder);

// The bound library of the process. Every call into it goes through
// call(), which holds the process-wide library lock for that one call.
class Pdfium {
 public:
  explicit Pdfium(const PdfiumApi& api) : api_(api) {}
  Pdfium(const Pdfium&) = delete;
  Pdfium& operator=(const Pdfium&) = delete;

  // One library call under the lock: pdf.call(&PdfiumApi::FPDF_GetPageCount, doc).
  template <class R, class... P, class... A>
  R call(R (*PdfiumApi::*fn)(P...), A&&... args) const {
    std::lock_guard<std::mutex> hold(lock());
    return (api_.*fn)(std::forward<A>(args)...);
  }

  // A call followed by FPDF_GetLastError in the same hold of the lock: the
  // library keeps its last code across later successful calls, so the code
  // is only meaningful read right after the call that failed. Gives the
  // call's result and, when it returned null, the code.
  template <class R, class... P, class... A>
  std::pair<R, unsigned long> call_with_error(R (*PdfiumApi::*fn)(P...), A&&... args) const {
    std::lock_guard<std::mutex> hold(lock());
    R r = (api_.*fn)(std::forward<A>(args)...);
    return {r, r ? 0ul : api_.FPDF_GetLastError()};
  }

 private:
  static std::mutex& lock();
  PdfiumApi api_;
};

// The library of the process: loaded, bound and initialised by the first
// call, which every other caller waits for; the outcome (the library or
// the failure message) is kept for the life of the process and never
// retried. "libreria PDFium non trovata (eseguire scripts/scarica_pdfium.py)"
// when no candidate folder holds the file; the first folder that holds it
// is final, also when that file does not load or lacks an export.
base::Result<const Pdfium*> load_pdfium();

// ---------------------------------------------------------------------------
// Failures.

// What a failed library step reports.
struct PdfFailure {
  enum class Kind : std::uint8_t {
    LastError,     // FPDF_GetLastError's code after opening or creating failed
    BitmapFormat,  // a rendered bitmap in a pixel format we do not read
    Binding,       // any other failed step of ours: a page or object not made...
  };
  Kind kind = Kind::Binding;
  unsigned long code = 1;   // LastError: 1 to 6 (0 and above 6 read as 1)
  std::string description;  // Binding and BitmapFormat: what failed, in Italian
};

// A LastError failure with the code normalised.
PdfFailure last_error(unsigned long code);
// A failure of ours, described in Italian ("pagina 3 non caricata").
PdfFailure binding_failure(std::string description);

// The diagnostic description: for a last error its meaning and code.
std::string describe(const PdfFailure& failure);

// The user's sentence: a password failure (code 4) "PDF protetto da
// password: rimuovi la protezione e riprova"; a damaged file (codes 2, 3 or
// an unknown bitmap format) "PDF danneggiato o incompleto: prova a
// riscaricarlo o a stamparlo di nuovo in PDF"; anything else "PDF non
// leggibile: " and the description.
std::string pdf_error_text(const PdfFailure& failure);

// ---------------------------------------------------------------------------
// Handles: each owner releases its handle with the export that closes it,
// under the lock, when it goes out of scope.

template <class H, void (*PdfiumApi::*Close)(H)>
class PdfiumHandle {
 public:
  PdfiumHandle() = default;
  PdfiumHandle(const Pdfium& lib, H handle) : lib_(&lib), h_(handle) {}
  PdfiumHandle(PdfiumHandle&& other) noexcept
      : lib_(other.lib_), h_(std::exchange(other.h_, nullptr)) {}
  PdfiumHandle& operator=(PdfiumHandle&& other) noexcept {
    if (this != &other) {
      reset();
      lib_ = other.lib_;
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~PdfiumHandle() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives the handle up without closing it (for an object the library now owns).
  H release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) lib_->call(Close, std::exchange(h_, nullptr));
  }

 private:
  const Pdfium* lib_ = nullptr;
  H h_ = nullptr;
};

using PageHandle = PdfiumHandle<FPDF_PAGE, &PdfiumApi::FPDF_ClosePage>;
using TextPageHandle = PdfiumHandle<FPDF_TEXTPAGE, &PdfiumApi::FPDFText_ClosePage>;
using BitmapHandle = PdfiumHandle<FPDF_BITMAP, &PdfiumApi::FPDFBitmap_Destroy>;
using FontHandle = PdfiumHandle<FPDF_FONT, &PdfiumApi::FPDFFont_Close>;
// A page object not (yet) inserted into a page; release() once inserted.
using PageObjectHandle = PdfiumHandle<FPDF_PAGEOBJECT, &PdfiumApi::FPDFPageObj_Destroy>;
using DocumentHandle = PdfiumHandle<FPDF_DOCUMENT, &PdfiumApi::FPDF_CloseDocument>;
using FormHandle = PdfiumHandle<FPDF_FORMHANDLE, &PdfiumApi::FPDFDOC_ExitFormFillEnvironment>;
using AnnotationHandle = PdfiumHandle<FPDF_ANNOTATION, &PdfiumApi::FPDFPage_CloseAnnot>;

// An open document with its form-filling environment (which lets form
// fields be drawn). The environment is left before the document closes.
class PdfDocument {
 public:
  PdfDocument(PdfDocument&&) = default;
  // Assigning would close the old document before its form environment.
  PdfDocument& operator=(PdfDocument&&) = delete;

  FPDF_DOCUMENT get() const { return doc_.get(); }
  FPDF_FORMHANDLE form() const { return form_.get(); }
  // The document carries a form (FPDF_GetFormType is not "none").
  bool has_form() const { return form_type_ != kFormTypeNone; }
  const Pdfium& lib() const { return *lib_; }

  // Opens a PDF from memory with an empty password. The bytes are not
  // copied: they must outlive the document. Fails with pdf_error_text.
  static base::Result<PdfDocument> load(const Pdfium& lib, std::string_view bytes);
  // A new empty document; a failure reads as unspecified (code 1).
  static base::Result<PdfDocument> create(const Pdfium& lib);

 private:
  PdfDocument() = default;
  base::Status set_up_forms();

  const Pdfium* lib_ = nullptr;
  DocumentHandle doc_;
  std::unique_ptr<FPDF_FORMFILLINFO> form_info_;
  FormHandle form_;
  int form_type_ = kFormTypeNone;
};

// The whole document written out anew (not as an increment), as the bytes
// of a PDF file, marked with `file_version` (17 for PDF 1.7) when given. The
// buffer is wiped as it grows: it holds the content. Fails with
// pdf_error_text.
base::Result<std::string> save_pdf(const PdfDocument& doc,
                                   std::optional<int> file_version = std::nullopt);

// Text as the library takes it: UTF-16LE code units with a final NUL.
std::vector<unsigned short> to_wide(std::string_view utf8);
// Text as the library gives it back: UTF-16 code units as UTF-8, U+FFFD for
// a lone surrogate.
std::string from_wide(const unsigned short* units, std::size_t count);

}  // namespace corvane::io
