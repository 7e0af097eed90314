/*
 * Builds the registry tool's argument lists for one browser's host key and, on Windows, runs the
 * system's reg.exe with such a list. registry_path joins the hive, the row's key and the host
 * name, and the three list builders wrap that path into a query, an add or a delete command.
 * run_reg quotes every argument into one command line and points the child's standard handles at
 * the null device. It then waits for the child and reports only whether it ended with code 0; a
 * start that fails comes back as an error carrying the system's message.
 */
#include "host/registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::host {

// For the Chrome row this gives
// "HKCU\Software\Google\Chrome\NativeMessagingHosts\it.corvane.host".
std::string registry_path(const NativeHostKey& row) {
  std::string path = "HKCU\\";
  path += row.key;
  path += '\\';
  path += kHostName;
  return path;
}

std::vector<std::string> reg_query_args(const NativeHostKey& row) {
  // "/ve" addresses the key's default (unnamed) value, where the add command stores the manifest
  // path.
  return {"query", registry_path(row), "/ve"};
}

std::vector<std::string> reg_add_args(const NativeHostKey& row, std::string_view manifest_path) {
  // The manifest path goes into the default value as a REG_SZ string, and "/f" overwrites an
  // earlier value without prompting, since standard input is the null device and a prompt could
  // not be answered.
  return {"add", registry_path(row), "/ve", "/t", "REG_SZ", "/d", std::string(manifest_path), "/f"};
}

std::vector<std::string> reg_delete_args(const NativeHostKey& row) {
  return {"delete", registry_path(row), "/f"};
}

#ifdef _WIN32

namespace {

base::Error start_failure(std::string_view system_text) {
  return base::fail("reg.exe: " + std::string(system_text));
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the number of wide characters needed; the second call
  // fills a string of exactly that size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string last_error_text() {
  // Read first, before any other call can replace the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text, which is why the address of the pointer is
  // passed and the buffer is freed with LocalFree.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide = n ? std::wstring(buffer, n) : L"errore di sistema " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n')) wide.pop_back();
  // System messages end in CR LF, which the loop above strips; the conversion back to UTF-8 uses
  // the same sizing call and then filling call as widen.
  const int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), len,
                      nullptr, nullptr);
  return text;
}

// One argument of a command line in the form the C runtime splits back:
// quotes around it, backslashes doubled where a quote follows them.
void append_quoted_argument(std::wstring_view arg, std::wstring& line) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until their role is known: before a quote they are doubled and one
    // more is added to escape the quote, so a\"b becomes a\\\"b.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

base::Result<bool> run_reg(const std::vector<std::string>& args) {
  // The system folder's reg.exe by its full path: a bare name would be
  // searched for in the current folder and on PATH first.
  wchar_t folder[MAX_PATH];
  // A result of MAX_PATH or more is the size the path would need, so the path did not fit.
  const UINT folder_len = GetSystemDirectoryW(folder, MAX_PATH);
  if (folder_len == 0 || folder_len >= MAX_PATH) return start_failure(last_error_text());
  const std::wstring exe = std::wstring(folder, folder_len) + L"\\reg.exe";
  std::wstring line;
  append_quoted_argument(exe, line);
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted_argument(widen(arg), line);
  }
  // The handle is inheritable so that the child, started with handle inheritance on, can use it as
  // all three standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return start_failure(last_error_text());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  if (!started) {
    std::string text = last_error_text();
    // The text is captured before CloseHandle, which could replace the last error.
    CloseHandle(null_device);
    return start_failure(text);
  }
  // The child holds its own inherited copy by now, so the parent's copy can be closed.
  CloseHandle(null_device);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // An exit code that cannot be read counts as false, not as an error.
  return known && code == 0;
}

base::Result<bool> SystemRegistryTool::run(const std::vector<std::string>& args) {
  return run_reg(args);
}

#endif

}  // namespace corvane::host
