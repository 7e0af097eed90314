// Searching released memory for secrets: while a FreedMemoryScan runs, every
// block the test program gives back to the allocator is searched for each
// secret before it is freed, so a sensitive copy released without being
// zeroed is counted. Linking this file replaces the program's operator new
// and delete. Secrets longer than a short-string buffer make a moved string
// carry its bytes away instead of leaving them behind.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::support {

class FreedMemoryScan {
 public:
  // Starts scanning for the secrets (copied before the scan begins; no
  // temporary string that holds one may be released after it). While
  // scanning, new blocks start zeroed: malloc may hand out memory that held
  // a secret earlier, and those stale bytes are no copy made by the code
  // under test.
  explicit FreedMemoryScan(std::initializer_list<std::string_view> secrets);
  explicit FreedMemoryScan(const std::vector<std::string>& secrets);
  // Stops scanning; the counts stay readable.
  void stop();
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;

  // Blocks released while scanning, and how many of them held a secret.
  int frees() const;
  int unwiped() const;

 private:
  void start();

  std::vector<std::string> secrets_;
};

}  // namespace corvane::support
