/*
 * Finds an engine function by its number in a table built at compile time from Fns::All. It
 * refuses a call of the wrong kind, decodes the arguments, runs the matching handle overload and
 * encodes the reply. Every failure on the way becomes a tag-3 reply, and dispatch catches every
 * exception, so none reaches the exported entry points.
 */
#include "ffi/dispatch.h"

#include <array>
#include <exception>
#include <new>
#include <string>
#include <tuple>

#include "ffi/engine_functions.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

namespace {

using wire::Direction;
using wire::Tag;

// Encodes the tag and the value twice: once to measure, once into a buffer
// of exactly that size.
template <class T>
Buffer encode_reply(Tag tag, const T& value) {
  // The measuring Writer has no storage of its own; when it reports failure, the result is
  // answered as an abnormal reply and no buffer is allocated.
  wire::Writer measure;
  measure.put_u8(static_cast<std::uint8_t>(tag));
  wire::encode<StdTypes>(measure, value);
  if (measure.failed()) {
    return abnormal_reply("il risultato è troppo grande per essere consegnato all'app");
  }
  Buffer out = Buffer::allocate(measure.size());
  // This second pass has to fill exactly measure.size() bytes, so it writes the same tag and value
  // in the same order as the first.
  wire::Writer w(out.bytes());
  w.put_u8(static_cast<std::uint8_t>(tag));
  wire::encode<StdTypes>(w, value);
  return out;
}

Buffer message_reply(Tag tag, std::string_view message) {
  return encode_reply(tag, base::Secret(message));
}

template <class F>
Buffer run(std::span<const std::uint8_t> bytes) {
  const std::string name(F::kName);
  typename F::Args args;  // its texts and bytes are zeroed when released
  wire::Reader r(bytes);
  // The arguments must decode and the reader's finish check must pass; either failure becomes a
  // tag-3 reply naming the function and carrying the reader's error.
  if (!wire::decode<StdTypes>(r, args) || !r.finish()) {
    return message_reply(Tag::Abnormal, "argomenti non validi per " + name + ": " + r.error());
  }
  // std::apply spreads the decoded tuple into handle's parameters, and the empty function type F{}
  // picks the overload; the overloads take references, so they may move out of args.
  auto result = std::apply([](auto&... a) { return handle(F{}, a...); }, args);
  if (!result) {
    // A failure is answered with tag 1 only when the wire table gives the function an error type;
    // otherwise it is abnormal, tag 3.
    return message_reply(wire::has_error_v<F> ? Tag::Error : Tag::Abnormal, result.error());
  }
  return encode_reply(Tag::Ok, *result);
}

struct Entry {
  std::uint32_t id;
  std::string_view name;
  Direction direction;
  Buffer (*run)(std::span<const std::uint8_t>);
};

// One Entry per type of Fns::All, each pointing at run instantiated for that type; find_entry
// scans it in order, so with a repeated id the first entry wins.
const auto kEntries = std::apply(
    [](auto... f) {
      return std::array<Entry, sizeof...(f)>{
          Entry{decltype(f)::kId, decltype(f)::kName, decltype(f)::kDirection, &run<decltype(f)>}...};
    },
    Fns::All{});

const Entry* find_entry(std::uint32_t id) {
  for (const Entry& e : kEntries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

// The message is copied into a std::string before encoding; if anything on the way throws, the
// empty Buffer becomes the null reply of length 0.
Buffer abnormal_reply(std::string_view message) noexcept {
  try {
    return message_reply(Tag::Abnormal, std::string(message));
  } catch (...) {
    return Buffer();
  }
}

Buffer dispatch(std::uint32_t id, Direction how, std::span<const std::uint8_t> args) noexcept {
  try {
    const Entry* e = find_entry(id);
    if (e == nullptr) return abnormal_reply("funzione sconosciuta: " + std::to_string(id));
    // A function declared synchronous that arrives through call_async, or the reverse, is refused
    // before its arguments are decoded.
    if (e->direction != how) {
      return abnormal_reply("la funzione " + std::string(e->name) +
                            (e->direction == Direction::Sync ? " è sincrona" : " è asincrona") +
                            " e non può essere chiamata in questo modo");
    }
    return e->run(args);
  } catch (const std::bad_alloc&) {
    return abnormal_reply("memoria esaurita");
  } catch (const std::exception& ex) {
    return abnormal_reply(std::string("errore interno del motore: ") + ex.what());
  } catch (...) {
    return abnormal_reply("errore interno del motore");
  }
}

}  // namespace corvane::ffi
