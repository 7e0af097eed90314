// Encoding and decoding of whole values over a side's own text, byte and
// list types. Each side names them in a policy:
//
//   struct Types {
//     using String = ...;                       // text, UTF-8 on the wire
//     using Bytes = ...;                        // raw bytes
//     template <class E> using List = ...;      // push_back, reserve, size, begin
//     static void put_string(Writer&, const String&);
//     static bool get_string(Reader&, String&); // refuses malformed UTF-8
//     static void put_bytes(Writer&, const Bytes&);
//     static bool get_bytes(Reader&, Bytes&);
//   };
//
// The wire types: bool, u32 (std::uint32_t), f32 (float), u64
// (std::uint64_t), String, bytes, List<T>, Optional<T> (std::optional),
// unit (Unit) and records, whose fields are visited in wire order by
// `for_each_field(self, f)` calling f(wire name, field).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ffi/wire/wire.h"

namespace corvane::ffi::wire {

template <class T>
concept Record = requires { T::kName; };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A list: std::vector, QList.
template <class T>
concept Sequence = requires(T& v, const T& c) {
  typename T::value_type;
  c.size();
  v.reserve(0);
  v.clear();
};

template <class T>
inline constexpr bool is_tuple_v = false;
template <class... T>
inline constexpr bool is_tuple_v<std::tuple<T...>> = true;

template <class Types, class T>
void encode(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.put_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    w.put_u32(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.put_f32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.put_u64(v);
  } else if constexpr (std::is_same_v<T, Unit>) {
  } else if constexpr (std::is_same_v<T, typename Types::String>) {
    Types::put_string(w, v);
  } else if constexpr (std::is_same_v<T, typename Types::Bytes>) {
    Types::put_bytes(w, v);
  } else if constexpr (is_optional_v<T>) {
    w.put_bool(v.has_value());
    if (v) encode<Types>(w, *v);
  } else if constexpr (is_tuple_v<T>) {
    std::apply([&](const auto&... e) { (encode<Types>(w, e), ...); }, v);
  } else if constexpr (Record<T>) {
    T::for_each_field(v, [&](std::string_view, const auto& field) { encode<Types>(w, field); });
  } else {
    static_assert(Sequence<T>, "not a wire type of this side");
    w.put_length(static_cast<std::size_t>(v.size()));
    for (const auto& e : v) encode<Types>(w, e);
  }
}

// The fewest bytes a value of the type takes: what a list count is checked
// against before anything is reserved for it.
template <class Types, class T>
std::size_t min_size() {
  if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, float>) {
    return 4;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return 8;
  } else if constexpr (std::is_same_v<T, Unit>) {
    return 0;
  } else if constexpr (std::is_same_v<T, typename Types::String> ||
                       std::is_same_v<T, typename Types::Bytes>) {
    return 4;
  } else if constexpr (is_optional_v<T>) {
    return 1;
  } else if constexpr (Record<T>) {
    std::size_t n = 0;
    const T probe{};
    T::for_each_field(probe, [&](std::string_view, const auto& field) {
      n += min_size<Types, std::remove_cvref_t<decltype(field)>>();
    });
    return n;
  } else {
    return 4;
  }
}

template <class Types, class T>
bool decode(Reader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.get_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return r.get_u32(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return r.get_f32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.get_u64(v);
  } else if constexpr (std::is_same_v<T, Unit>) {
    return true;
  } else if constexpr (std::is_same_v<T, typename Types::String>) {
    return Types::get_string(r, v);
  } else if constexpr (std::is_same_v<T, typename Types::Bytes>) {
    return Types::get_bytes(r, v);
  } else if constexpr (is_optional_v<T>) {
    bool present = false;
    if (!r.get_bool(present)) return false;
    v.reset();
    if (!present) return true;
    return decode<Types>(r, v.emplace());
  } else if constexpr (is_tuple_v<T>) {
    return std::apply([&](auto&... e) { return (decode<Types>(r, e) && ...); }, v);
  } else if constexpr (Record<T>) {
    bool ok = true;
    T::for_each_field(v, [&](std::string_view, auto& field) { ok = ok && decode<Types>(r, field); });
    return ok;
  } else {
    static_assert(Sequence<T>, "not a wire type of this side");
    using Element = typename T::value_type;
    std::size_t n = 0;
    if (!r.get_count(n, min_size<Types, Element>())) return false;
    v.clear();
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Element e{};
      if (!decode<Types>(r, e)) return false;
      v.push_back(std::move(e));
    }
    return true;
  }
}

// The type as the schema text writes it: "List<FindingDto>", "Optional<String>".
template <class Types, class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, Unit>) {
    return "unit";
  } else if constexpr (std::is_same_v<T, typename Types::String>) {
    return "String";
  } else if constexpr (std::is_same_v<T, typename Types::Bytes>) {
    return "bytes";
  } else if constexpr (is_optional_v<T>) {
    return "Optional<" + type_name<Types, typename T::value_type>() + ">";
  } else if constexpr (Record<T>) {
    return std::string(T::kName);
  } else {
    return "List<" + type_name<Types, typename T::value_type>() + ">";
  }
}

// A record's schema line: "record FindingDto { typeCode: String, ... }".
template <class Types, Record T>
std::string record_schema() {
  std::string line = "record " + std::string(T::kName) + " {";
  const char* sep = " ";
  const T probe{};
  T::for_each_field(probe, [&](std::string_view name, const auto& field) {
    line += sep;
    line += name;
    line += ": ";
    line += type_name<Types, std::remove_cvref_t<decltype(field)>>();
    sep = ", ";
  });
  return line + " }";
}

}  // namespace corvane::ffi::wire
