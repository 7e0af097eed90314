// A scripted HTTP/1.1 server on 127.0.0.1 and a port the system picks, for
// the network tests: one connection at a time, each request recorded and
// answered by the test's function. Nothing here reaches beyond loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::ffi::testing {

// head is everything before the first blank line; body is exactly the Content-Length bytes after
// it, and empty when the head has no such header.
struct HttpRequest {
  std::string head;  // request line and headers as sent
  std::string body;
};

// The defaults give a 200 with an empty body and a Content-Length header; answer always writes
// Connection: close before the lines in headers.
struct HttpResponse {
  std::string status = "200 OK";
  std::string body;
  std::vector<std::string> headers;   // besides Content-Length
  bool content_length = true;         // else the body ends with the connection
  // The wait ends early when the server is destroyed, and then nothing at all is written.
  std::chrono::milliseconds delay{0};  // before anything is written
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binding port 0 lets the kernel pick a free port, which getsockname reads back for url(); the
  // thread starts last, once listener_ and port_ hold their values.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 8);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set under the mutex and wake_ notified, which cuts short a pending delay and lets
  // serve leave its 50 ms poll loop; the listener is closed only after join, so the thread never
  // polls a closed descriptor.
  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because the serving thread appends to requests_
  // concurrently.
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // A port on which nothing listens: bound, then closed again.
  static int closed_port() {
    // Port 0 again gets a free port; listen is never called and the socket is closed, so a connect
    // to the number returned is expected to be refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
  }

 private:
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Polling with a 50 ms timeout rather than blocking in accept keeps the stop flag checked;
  // connections are answered one after another on this thread, so a delayed answer holds back the
  // next client.
  void serve() {
    while (!stopping()) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      answer(c);
      close(c);
    }
  }

  // Reads until the head ends and Content-Length body bytes follow it: a blank line found at 40
  // with a length of 10 stops once 54 bytes are in. A 2 s silence or a closed peer leaves without
  // recording anything.
  void answer(int c) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const std::size_t cl = in.find("Content-Length: ");
          // The match is case-sensitive and counts only when it lies inside the head; stoul stops
          // at the \r after the digits.
          want = cl != std::string::npos && cl < head_end ? std::stoul(in.substr(cl + 16)) : 0;
        }
      }
      if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    HttpRequest request{in.substr(0, head_end), in.substr(head_end + 4, want)};
    {
      // Recorded before the handler runs, so a request whose answer is later abandoned still shows
      // in requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const HttpResponse r = handler_(request);
    {
      // Waits, unless the test is over before the delay.
      std::unique_lock<std::mutex> lock(mutex_);
      // wait_for returns the predicate's value, so true means stop_ was set and the answer is
      // dropped unwritten.
      if (wake_.wait_for(lock, r.delay, [this] { return stop_; })) return;
    }
    std::string out = "HTTP/1.1 " + r.status + "\r\nConnection: close\r\n";
    for (const std::string& h : r.headers) out += h + "\r\n";
    if (r.content_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "\r\n" + r.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; the loop
      // covers partial sends.
      const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace corvane::ffi::testing
