// Pages already read, kept for the life of the process. Recognition is
// deterministic: the same picture read by the same engine gives the same
// characters, so the anonymization that follows the opening of a document,
// and the desktop app's repeated calls, take the page from here instead of
// reading it again. A page is found by a digest of its exact pixels with
// their size and layout, and by the engine that read it. The cache is
// bounded in pages and in bytes, the least recently used page going first;
// a page's characters are zeroed when it goes and are held in memory that
// core dumps leave out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "base/digest.h"
#include "io/pdf/ocr_port.h"

namespace corvane::ocr {

struct PageKey {
  base::Digest pixels{};
  std::uint64_t engine = 0;
  friend bool operator==(const PageKey&, const PageKey&) = default;
};

// The key of `image` read by the engine numbered `engine`.
PageKey page_key(std::uint64_t engine, const io::Raster& image);

// A page as read: its lines, and the median letter height of the first pass
// (the diagnostic line shows it).
struct ReadPage {
  io::OcrPage page;
  std::optional<float> median;
};

class PageCache {
 public:
  PageCache(std::size_t max_pages, std::size_t max_bytes);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  ~PageCache();

  // A copy of the page kept under `key`, which becomes the most recent.
  std::optional<ReadPage> find(const PageKey& key);
  // Keeps a copy of `page` under `key` (replacing one kept there), then lets
  // the oldest pages go until the bounds hold. A page larger than the byte
  // bound is not kept.
  void insert(const PageKey& key, const ReadPage& page);
  // New bounds, applied at once; 0 pages keeps nothing.
  void set_limits(std::size_t max_pages, std::size_t max_bytes);
  std::size_t pages() const;
  std::size_t bytes() const;

 private:
  struct Entry;
  void trim();

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // the most recent first
  std::size_t bytes_ = 0;
  std::size_t max_pages_;
  std::size_t max_bytes_;
};

// The process's cache: at most 64 pages and 256 MB.
inline constexpr std::size_t kCachedPages = 64;
inline constexpr std::size_t kCachedBytes = 256u << 20;
PageCache& process_page_cache();

}  // namespace corvane::ocr
