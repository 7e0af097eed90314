/*
 * Keeps pages that have already been read in a most-recent-first list guarded by one mutex. Each
 * page is flattened into its own mmap'd Block: a table of line lengths, then every character. find
 * moves a hit to the front and rebuilds the lines by walking the length table. insert drops any
 * entry under the same key, copies the page into a new Block, then calls trim, which drops entries
 * from the back until both bounds hold. bytes_ sums the Blocks' page-rounded sizes, not the bytes
 * each page asked for.
 */
#include "ocr/page_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/wipe.h"

namespace corvane::ocr {

namespace {

// Whole pages of memory mapped for one kept page, marked to stay out of core
// dumps, zeroed before they are handed back.
class Block {
 public:
  // The size is rounded up to whole pages, and a request of 0 still takes one page: with 4096-byte
  // pages, 5000 bytes map 8192 and 0 bytes map 4096.
  explicit Block(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping leaves data_ null and size_ 0, which insert checks to skip keeping the
    // page.
    if (p == MAP_FAILED) {
      size_ = 0;
      return;
    }
    madvise(p, size_, MADV_DONTDUMP);
    data_ = static_cast<std::uint8_t*>(p);
  }
  // The source is emptied so that its destructor neither zeroes nor unmaps the memory now owned
  // here; this is how a Block moves into an Entry.
  Block(Block&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block& operator=(Block&&) = delete;
  ~Block() {
    if (data_ == nullptr) return;
    // The characters are zeroed while still mapped, because after munmap the pages can no longer
    // be written.
    base::secure_zero(data_, size_);
    munmap(data_, size_);
  }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// One kept page: the length of every line, then every character, in one block.
struct PageCache::Entry {
  PageKey key;
  Block block;
  std::size_t lines = 0;
  std::size_t chars = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<float> median;

  const std::uint32_t* lengths() const { return reinterpret_cast<const std::uint32_t*>(block.data()); }
  io::OcrChar* characters() const {
    return reinterpret_cast<io::OcrChar*>(block.data() + chars_offset(lines));
  }
  // Rounds the length table up to the characters' alignment: with 3 lines and an alignment of 8,
  // the table takes 12 bytes and the characters start at 16.
  static std::size_t chars_offset(std::size_t lines) {
    const std::size_t a = alignof(io::OcrChar);
    return (lines * sizeof(std::uint32_t) + a - 1) / a * a;
  }
};

// The width, height and channels go into the digest before the pixels, so the same bytes laid out
// differently give a different key; the engine number stays beside the digest rather than inside
// it.
PageKey page_key(std::uint64_t engine, const io::Raster& image) {
  base::Blake2b d;
  const std::uint32_t layout[3] = {image.width, image.height, image.channels};
  d.update(layout, sizeof(layout));
  d.update(image.pixels.data(), image.pixels.size());
  return {d.finish(), engine};
}

PageCache::PageCache(std::size_t max_pages, std::size_t max_bytes)
    : max_pages_(max_pages), max_bytes_(max_bytes) {}

PageCache::~PageCache() = default;

std::optional<ReadPage> PageCache::find(const PageKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->key == key)) continue;
    // splice relinks the node without copying it, so `it` stays valid and now points at the front.
    entries_.splice(entries_.begin(), entries_, it);
    const Entry& e = *it;
    ReadPage out;
    out.page.width = e.width;
    out.page.height = e.height;
    out.median = e.median;
    out.page.lines.reserve(e.lines);
    const io::OcrChar* c = e.characters();
    // The characters are stored back to back, so each line is the next n of them, where n is that
    // line's stored length.
    for (std::size_t l = 0; l < e.lines; ++l) {
      const std::uint32_t n = e.lengths()[l];
      out.page.lines.emplace_back(c, c + n);
      c += n;
    }
    return out;
  }
  return std::nullopt;
}

void PageCache::insert(const PageKey& key, const ReadPage& page) {
  std::size_t chars = 0;
  for (const auto& line : page.page.lines) chars += line.size();
  const std::size_t lines = page.page.lines.size();
  // The size is computed before taking the lock, since it depends only on `page`.
  const std::size_t need = Entry::chars_offset(lines) + chars * sizeof(io::OcrChar);
  std::lock_guard<std::mutex> lock(mutex_);
  // A kept page under the same key is released first, so a key never has two entries and bytes_
  // loses that block's size.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      bytes_ -= it->block.size();
      entries_.erase(it);
      break;
    }
  }
  // A page that cannot be kept still leaves any earlier copy under this key removed.
  if (max_pages_ == 0 || need > max_bytes_) return;
  Block block(need);
  if (block.data() == nullptr) return;  // no memory to spare: the page is simply not kept
  Entry e{key, std::move(block), lines, chars, page.page.width, page.page.height, page.median};
  auto* lengths = reinterpret_cast<std::uint32_t*>(e.block.data());
  io::OcrChar* c = e.characters();
  for (std::size_t l = 0; l < lines; ++l) {
    const auto& line = page.page.lines[l];
    // Line lengths are stored as 32-bit values.
    lengths[l] = static_cast<std::uint32_t>(line.size());
    std::memcpy(static_cast<void*>(c), line.data(), line.size() * sizeof(io::OcrChar));
    c += line.size();
  }
  // The page-rounded size is counted, so a page needing 100 bytes counts as 4096 against
  // max_bytes_.
  bytes_ += e.block.size();
  entries_.push_front(std::move(e));
  trim();
}

void PageCache::set_limits(std::size_t max_pages, std::size_t max_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_pages_ = max_pages;
  max_bytes_ = max_bytes;
  trim();
}

// Called with mutex_ held. The back of the list is the least recently found or inserted page; for
// example, with max_pages_ 2 and three entries, one is dropped.
void PageCache::trim() {
  while (!entries_.empty() && (entries_.size() > max_pages_ || bytes_ > max_bytes_)) {
    bytes_ -= entries_.back().block.size();
    entries_.pop_back();
  }
}

std::size_t PageCache::pages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t PageCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

PageCache& process_page_cache() {
  // Never destroyed: pages may still be read while the process ends.
  static auto* cache = new PageCache(kCachedPages, kCachedBytes);
  return *cache;
}

}  // namespace corvane::ocr
