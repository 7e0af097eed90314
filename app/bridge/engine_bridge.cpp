#include "bridge/engine_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>

#include <atomic>

namespace corvane::bridge {

struct EngineBridge::Library {
  QLibrary file;
  corvane_ffi_content_hash_fn content_hash = nullptr;
  corvane_ffi_alloc_fn alloc = nullptr;
  corvane_ffi_free_fn free = nullptr;
  corvane_ffi_call_sync_fn call_sync = nullptr;
  corvane_ffi_call_async_fn call_async = nullptr;
  corvane_ffi_shutdown_fn shutdown = nullptr;
  // Set when the application starts quitting: from then on no reply runs
  // the continuations waiting for it, since the window they serve is gone.
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
};

namespace {

QFuture<void> failed(BridgeError error) {
  QPromise<void> promise;
  QFuture<void> future = promise.future();
  promise.start();
  promise.setException(BridgeException(std::move(error)));
  promise.finish();
  return future;
}

// One asynchronous call between its start and its reply.
struct PendingCall {
  std::function<void(detail::LibraryBuffer)> onReply;
  corvane_ffi_free_fn free;
  std::shared_ptr<const std::atomic<bool>> quitting;
};

// A reply on its way to the application's thread. Run there, it answers its
// call, unless the application has begun quitting. Dropped unrun (the
// application ended before its event loop came to it: the window closed
// while the call worked) or refused because of quitting, the call is
// abandoned to the process's end: destroying it would cancel its promise
// and run the waiting continuations during the application's teardown,
// against objects already gone. The reply goes back to the library either
// way.
class Delivery {
 public:
  Delivery(PendingCall* call, detail::LibraryBuffer reply) : call_(call), reply_(std::move(reply)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { (void)call_.release(); }

  void run() {
    if (call_->quitting->load()) return;
    const std::unique_ptr<PendingCall> call = std::move(call_);
    call->onReply(std::move(reply_));
  }

 private:
  std::unique_ptr<PendingCall> call_;
  detail::LibraryBuffer reply_;
};

// Called on one of the library's threads, once per call (on the calling
// thread once the library has shut down): the reply travels to the
// application's thread and is decoded there.
void postReply(std::int64_t port, std::uint8_t* reply, std::size_t length) {
  auto* pending = reinterpret_cast<PendingCall*>(port);
  auto delivery = std::make_shared<Delivery>(pending, detail::LibraryBuffer(reply, length, pending->free));
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [delivery] { delivery->run(); }, Qt::QueuedConnection);
  }
}

template <class Fn>
bool resolve(QLibrary& file, const char* name, Fn& out, BridgeError& error) {
  out = reinterpret_cast<Fn>(file.resolve(name));
  if (out != nullptr) return true;
  error = {ErrorKind::Load, QStringLiteral("La libreria del motore %1 non offre la funzione %2")
                                .arg(file.fileName(), fromUtf8(name))};
  return false;
}

QString hex32(std::uint32_t v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

BridgeException::BridgeException(BridgeError error)
    : error_(std::move(error)), what_(toUtf8(error_.message)) {}

QString EngineBridge::libraryFileName() { return QStringLiteral("libcorvane_ffi.so"); }

QStringList EngineBridge::libraryCandidates() {
  QStringList files;
#ifndef NDEBUG
  const QString override = qEnvironmentVariable("CORVANE_FFI_DIR");
  if (!override.isEmpty()) files << QDir(override).filePath(libraryFileName());
#endif
  if (QCoreApplication::instance() != nullptr) {
    files << QDir(QCoreApplication::applicationDirPath()).filePath(libraryFileName());
  }
#ifndef NDEBUG
  files << QDir::current().absoluteFilePath(QStringLiteral("../src/ffi/") + libraryFileName());
#endif
  return files;
}

EngineBridge::EngineBridge(QString libraryPath) : path_(std::move(libraryPath)) {}

EngineBridge::~EngineBridge() = default;

BridgeError EngineBridge::notInitialized() {
  return {ErrorKind::State,
          QStringLiteral("Il motore non è inizializzato: serve EngineBridge::init prima di ogni "
                         "chiamata")};
}

BridgeError EngineBridge::decodeFailure(std::string_view function, const std::string& what) {
  return {ErrorKind::Format, QStringLiteral("Risposta del motore non valida per %1: %2")
                                 .arg(fromUtf8(function), fromUtf8(what))};
}

QFuture<void> EngineBridge::init() {
  if (isInitialized()) {
    return failed({ErrorKind::State, QStringLiteral("Il motore è già stato inizializzato")});
  }
  QString path = path_;
  if (path.isEmpty()) {
    for (const QString& candidate : libraryCandidates()) {
      if (QFileInfo(candidate).isFile()) {
        path = candidate;
        break;
      }
    }
  }
  // Not found beside the app: the system's own library search, which never
  // looks in the working folder.
  if (path.isEmpty()) path = QStringLiteral("corvane_ffi");

  auto library = std::make_unique<Library>();
  library->file.setFileName(path);
  if (!library->file.load()) {
    return failed({ErrorKind::Load, QStringLiteral("Impossibile caricare la libreria del motore %1: %2")
                                        .arg(path, library->file.errorString())});
  }
  BridgeError error;
  QLibrary& file = library->file;
  if (!resolve(file, "corvane_ffi_content_hash", library->content_hash, error) ||
      !resolve(file, "corvane_ffi_alloc", library->alloc, error) ||
      !resolve(file, "corvane_ffi_free", library->free, error) ||
      !resolve(file, "corvane_ffi_call_sync", library->call_sync, error) ||
      !resolve(file, "corvane_ffi_call_async", library->call_async, error) ||
      !resolve(file, "corvane_ffi_shutdown", library->shutdown, error)) {
    return failed(std::move(error));
  }
  const std::uint32_t theirs = library->content_hash();
  if (theirs != CORVANE_FFI_CONTENT_HASH) {
    return failed({ErrorKind::State,
                   QStringLiteral("L'app e la libreria del motore non sono allineate (hash della "
                                  "libreria %1, dell'app %2): reinstalla Corvane")
                       .arg(hex32(theirs), hex32(CORVANE_FFI_CONTENT_HASH))});
  }

  library_ = std::move(library);
  // Calls still queued when the app quits are answered and the running ones
  // waited for, before the process tears down what they use; none of their
  // replies reaches the screens any more.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                     [shutdown = library_->shutdown, quitting = library_->quitting] {
                       quitting->store(true);
                       shutdown();
                     });
  }
  return callAsync<Fns::InitApp>({}).then([](wire::Unit) {});
}

Expected<detail::LibraryBuffer> EngineBridge::allocate(std::size_t size) const {
  std::uint8_t* data = library_->alloc(size);
  if (data == nullptr) {
    return BridgeError{ErrorKind::Abnormal, QStringLiteral("Memoria esaurita per gli argomenti")};
  }
  return detail::LibraryBuffer(data, size, library_->free);
}

detail::LibraryBuffer EngineBridge::sendSync(std::uint32_t id, detail::LibraryBuffer args) const {
  std::uint8_t* reply = nullptr;
  std::size_t length = 0;
  const std::size_t written = args.size();
  library_->call_sync(id, args.release(), written, &reply, &length);
  return detail::LibraryBuffer(reply, length, library_->free);
}

void EngineBridge::sendAsync(std::uint32_t id, detail::LibraryBuffer args,
                             std::function<void(detail::LibraryBuffer)> onReply) const {
  auto* call = new PendingCall{std::move(onReply), library_->free, library_->quitting};
  const std::size_t written = args.size();
  library_->call_async(id, reinterpret_cast<std::int64_t>(call), &postReply, args.release(),
                       written);
}

}  // namespace corvane::bridge
