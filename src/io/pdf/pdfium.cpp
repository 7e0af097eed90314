/*
 * Loads the PDFium shared library once per process and exposes it, turns the library's failures
 * into Italian messages, and opens, creates and saves documents. Loading picks the first candidate
 * folder that holds the library file, resolves every export into a PdfiumApi table and calls
 * FPDF_InitLibrary. load_pdfium keeps that outcome, library or error, in a function-local static,
 * so every caller gets the same one. Each loaded or created document gets its form-fill
 * environment before it is returned. The text helpers convert between UTF-8 and the library's
 * NUL-terminated UTF-16 units.
 */
#include "io/pdf/pdfium.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <new>

#include "base/settings.h"
#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::io {

namespace {

using base::fail;

// Whether the build runs under a sanitizer runtime (address, thread or
// memory), which intercepts the allocator and the loader.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The error load_once gives when no candidate folder holds the library file.
constexpr std::string_view kNotFound =
    "libreria PDFium non trovata (eseguire scripts/scarica_pdfium.py)";

// The folder of the running executable, as the system reports it.
std::optional<std::string> running_exe_dir() {
  // Gives nullopt when the system cannot report the path or the path has no parent folder.
  const base::Result<std::string> exe = base::current_exe_path();
  if (!exe.ok()) return std::nullopt;
  const std::filesystem::path path(*exe);
  if (!path.has_parent_path()) return std::nullopt;
  return path.parent_path().string();
}

// Only checks that stat succeeds, so any existing path counts, a directory included.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// dlerror can give null, for instance when the loader has no pending error, so a generic message
// stands in for it.
std::string dl_error() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("errore sconosciuto del caricatore");
}

// Resolves every export by name; the first missing one fails the binding.
base::Result<PdfiumApi> bind(void* module, const std::string& path) {
  PdfiumApi api;
  // Casts the untyped symbol to the exact function-pointer type of the slot it fills.
  const auto resolve = [&](auto& slot, const char* name) -> bool {
    void* sym = ::dlsym(module, name);
    if (sym == nullptr) return false;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    return true;
  };
// Expanded once per export listed in CORVANE_PDFIUM_EXPORTS, in that order. The first name dlsym
// cannot find returns an error naming the function and the library path.
#define CORVANE_PDFIUM_BIND(result, name, params)                                              \
  if (!resolve(api.name, #name)) {                                                            \
    return fail("libreria PDFium incompleta: manca la funzione " #name " in " + path);        \
  }
  CORVANE_PDFIUM_EXPORTS(CORVANE_PDFIUM_BIND)
#undef CORVANE_PDFIUM_BIND
  return api;
}

// Either lib is set and error is empty, or lib is null and error says why.
struct Outcome {
  std::unique_ptr<Pdfium> lib;
  std::string error;
};

Outcome load_once() {
  const std::optional<std::string> exe_folder = running_exe_dir();
  // Folders are searched in this order: base::exe_dir, then CORVANE_PDFIUM_DIR, then the running
  // executable's folder. Only the first one holding the file is used, even if loading it fails
  // afterwards.
  const std::vector<std::string> folders =
      pdfium_candidates(base::exe_dir(), std::getenv("CORVANE_PDFIUM_DIR"), exe_folder);
  std::optional<std::string> chosen;
  for (const std::string& folder : folders) {
    std::string path = pdfium_path(folder);
    if (file_exists(path)) {
      chosen = std::move(path);
      break;
    }
  }
  if (!chosen) return {nullptr, std::string(kNotFound)};

  // RTLD_DEEPBIND: the library carries its own FreeType and allocator, and
  // its references to them must not bind to copies that another library
  // (a GUI toolkit's FreeType) already brought into the process. A sanitizer
  // runtime refuses that flag; without it the library's references bind to
  // its own copies only while the process holds no other FreeType, so a
  // sanitized process that holds one is refused rather than left to crash.
  int flags = RTLD_NOW | RTLD_LOCAL;
  if constexpr (kSanitized) {
    // Probes the process's global symbols. A FreeType that is already present would clash with the
    // library's own copy, since the library cannot be isolated without RTLD_DEEPBIND.
    if (::dlsym(RTLD_DEFAULT, "FT_Init_FreeType") != nullptr) {
      return {nullptr, "libreria PDFium non caricabile: in una build con sanitizer il processo non deve contenere "
                       "un'altra FreeType"};
    }
  } else {
    flags |= RTLD_DEEPBIND;
  }
  void* module = ::dlopen(chosen->c_str(), flags);
  if (module == nullptr) return {nullptr, "libreria PDFium non caricabile: " + dl_error()};
  base::Result<PdfiumApi> api = bind(module, *chosen);
  // Closes the module on a binding failure, so no half-filled table outlives it.
  if (!api) {
    ::dlclose(module);
    return {nullptr, api.error()};
  }
  auto lib = std::make_unique<Pdfium>(*api);
  // Runs once per process, because load_once runs only once.
  lib->call(&PdfiumApi::FPDF_InitLibrary);
  // The module stays loaded until the process ends.
  return {std::move(lib), {}};
}

}  // namespace

std::vector<std::string> pdfium_candidates(std::optional<std::string_view> exe_dir,
                                           const char* env_value,
                                           std::optional<std::string_view> running_exe_dir) {
  std::vector<std::string> folders;
  if (exe_dir) folders.emplace_back(*exe_dir);
  // An unset CORVANE_PDFIUM_DIR, or one that is not valid UTF-8, is skipped. Duplicate folders are
  // not removed; they are just checked again.
  if (env_value != nullptr && base::is_valid_utf8(env_value)) folders.emplace_back(env_value);
  if (running_exe_dir) folders.emplace_back(*running_exe_dir);
  return folders;
}

std::string pdfium_path(std::string_view folder) {
  // An empty folder means the current directory: "" gives "./" plus the file name. "/opt/lib" and
  // "/opt/lib/" give the same path, because a slash is only added when missing.
  std::string path(folder.empty() ? std::string_view(".") : folder);
  if (path.back() != '/') path.push_back('/');
  path.append(kPdfiumFileName);
  return path;
}

// One mutex for the whole process, shared by every use of the library.
std::mutex& Pdfium::lock() {
  static std::mutex m;
  return m;
}

base::Result<const Pdfium*> load_pdfium() {
  // A function-local static: the first caller loads, concurrent callers
  // wait for it, nobody tries again.
  static const Outcome outcome = load_once();
  // A failure is cached too. Installing the library afterwards has no effect until the process
  // restarts.
  if (!outcome.lib) return fail(outcome.error);
  return outcome.lib.get();
}

PdfFailure last_error(unsigned long code) {
  PdfFailure f;
  f.kind = PdfFailure::Kind::LastError;
  // Codes outside 1 to 6 become 1 ("unspecified"), which keeps describe's table index in range.
  // For example, 0 or 9 both give 1.
  f.code = (code == 0 || code > 6) ? 1 : code;
  return f;
}

PdfFailure binding_failure(std::string description) {
  PdfFailure f;
  f.kind = PdfFailure::Kind::Binding;
  f.description = std::move(description);
  return f;
}

std::string describe(const PdfFailure& failure) {
  // Every other kind returns its stored description unchanged.
  if (failure.kind != PdfFailure::Kind::LastError) return failure.description;
  static constexpr std::array<std::string_view, 7> kMeaning = {
      "",
      "errore non specificato",
      "file non trovato o non leggibile",
      "non è un PDF o è danneggiato",
      "password richiesta o errata",
      "gestore di sicurezza non supportato",
      "pagina non trovata o contenuto non valido",
  };
  // For example, code 3 gives "non è un PDF o è danneggiato (codice 3)". Entry 0 is never reached
  // through last_error.
  return std::string(kMeaning[failure.code]) + " (codice " + std::to_string(failure.code) + ")";
}

std::string pdf_error_text(const PdfFailure& failure) {
  const bool last = failure.kind == PdfFailure::Kind::LastError;
  // Password, damaged-file and bitmap-format cases get user-facing advice. Everything else falls
  // back to the generic description.
  if (last && failure.code == 4) return "PDF protetto da password: rimuovi la protezione e riprova";
  if ((last && (failure.code == 2 || failure.code == 3)) ||
      failure.kind == PdfFailure::Kind::BitmapFormat) {
    return "PDF danneggiato o incompleto: prova a riscaricarlo o a stamparlo di nuovo in PDF";
  }
  return "PDF non leggibile: " + describe(failure);
}

base::Result<PdfDocument> PdfDocument::load(const Pdfium& lib, std::string_view bytes) {
  // Loads from memory with an empty password. call_with_error returns the handle together with the
  // library's last error code. PDFium reads from this buffer while the document is open, so the
  // caller's bytes must outlive it.
  const auto [doc, code] =
      lib.call_with_error(&PdfiumApi::FPDF_LoadMemDocument64, static_cast<const void*>(bytes.data()),
                          bytes.size(), static_cast<FPDF_BYTESTRING>(""));
  if (doc == nullptr) return fail(pdf_error_text(last_error(code)));
  PdfDocument d;
  d.lib_ = &lib;
  d.doc_ = DocumentHandle(lib, doc);
  // If the form environment cannot be set up, the document is dropped and the load fails.
  if (base::Status forms = d.set_up_forms(); !forms) return fail(forms.error());
  return d;
}

base::Result<PdfDocument> PdfDocument::create(const Pdfium& lib) {
  FPDF_DOCUMENT doc = lib.call(&PdfiumApi::FPDF_CreateNewDocument);
  // The library sets no last error when creating fails.
  if (doc == nullptr) return fail(pdf_error_text(last_error(1)));
  PdfDocument d;
  d.lib_ = &lib;
  d.doc_ = DocumentHandle(lib, doc);
  if (base::Status forms = d.set_up_forms(); !forms) return fail(forms.error());
  return d;
}

base::Status PdfDocument::set_up_forms() {
  form_type_ = lib_->call(&PdfiumApi::FPDF_GetFormType, doc_.get());
  // Kept on the heap as a member because PDFium uses this structure for as long as the form handle
  // lives.
  form_info_ = std::make_unique<FPDF_FORMFILLINFO>();
  FPDF_FORMHANDLE form =
      lib_->call(&PdfiumApi::FPDFDOC_InitFormFillEnvironment, doc_.get(), form_info_.get());
  if (form == nullptr) {
    return fail(pdf_error_text(binding_failure("ambiente dei moduli non inizializzato")));
  }
  form_ = FormHandle(*lib_, form);
  return {};
}

namespace {

// FPDF_SaveAsCopy's flag for a complete rewrite.
constexpr FPDF_DWORD kNoIncremental = 2;

// Derives from FPDF_FILEWRITE, so write_block can cast the sink back to its StringWriter. failed
// records an allocation failure inside the callback.
struct StringWriter : FPDF_FILEWRITE {
  std::string out;
  bool failed = false;
};

// Called by the library inside FPDF_SaveAsCopy; it must not throw there.
int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* writer = static_cast<StringWriter*>(self);
  try {
    base::append_wiping(writer->out, std::string_view(static_cast<const char*>(data), size));
  } catch (const std::bad_alloc&) {
    writer->failed = true;
    // Returning 0 tells the library that this block was not written.
    return 0;
  }
  return 1;
}

}  // namespace

base::Result<std::string> save_pdf(const PdfDocument& doc, std::optional<int> file_version) {
  StringWriter writer;
  // The FPDF_FILEWRITE structure version the library expects.
  writer.version = 1;
  writer.WriteBlock = write_block;
  auto* sink = static_cast<FPDF_FILEWRITE*>(&writer);
  // Uses FPDF_SaveWithVersion when a file version is given, otherwise FPDF_SaveAsCopy. Both
  // rewrite the whole file rather than appending to it.
  const bool saved =
      file_version ? doc.lib().call(&PdfiumApi::FPDF_SaveWithVersion, doc.get(), sink,
                                    kNoIncremental, *file_version)
                   : doc.lib().call(&PdfiumApi::FPDF_SaveAsCopy, doc.get(), sink, kNoIncremental);
  if (!saved || writer.failed) {
    // The partial output is wiped whether the library reported failure or the callback ran out of
    // memory.
    base::wipe(writer.out);
    return fail(pdf_error_text(binding_failure("salvataggio del PDF non riuscito")));
  }
  return std::move(writer.out);
}

std::vector<unsigned short> to_wide(std::string_view utf8) {
  const std::u16string units = base::utf8_to_utf16(utf8);
  std::vector<unsigned short> out(units.begin(), units.end());
  // Adds the terminating 0 the library's wide strings need: "ab" becomes {0x61, 0x62, 0}.
  out.push_back(0);
  return out;
}

std::string from_wide(const unsigned short* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
      // low half is skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    base::append_utf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace corvane::io
