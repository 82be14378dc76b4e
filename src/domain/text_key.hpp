#pragma once
// Map keys made of several owned texts, looked up by borrowed texts without building a key.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace korvel::domain {

template <std::size_t N>
using TextKeyView = std::array<std::string_view, N>;

template <std::size_t N>
struct TextKey {
  std::array<std::string, N> parts;

  explicit TextKey(const TextKeyView<N>& view) {
    for (std::size_t i = 0; i < N; ++i) parts[i] = std::string(view[i]);
  }
  TextKeyView<N> view() const {
    TextKeyView<N> v;
    for (std::size_t i = 0; i < N; ++i) v[i] = parts[i];
    return v;
  }
};

template <std::size_t N>
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(const TextKeyView<N>& view) const {
    const std::hash<std::string_view> h;
    std::size_t seed = 0;
    for (std::string_view part : view) {
      seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
  std::size_t operator()(const TextKey<N>& key) const { return (*this)(key.view()); }
};

template <std::size_t N>
struct TextKeyEqual {
  using is_transparent = void;
  static TextKeyView<N> view(const TextKeyView<N>& v) { return v; }
  static TextKeyView<N> view(const TextKey<N>& k) { return k.view(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) == view(b);
  }
};

// An unordered map keyed by N texts compared byte for byte.
template <std::size_t N, class V>
using TextKeyMap = std::unordered_map<TextKey<N>, V, TextKeyHash<N>, TextKeyEqual<N>>;

// Stores `value` under `key`, replacing any earlier value; the key's texts are copied only when new.
template <std::size_t N, class V>
void insert_or_replace(TextKeyMap<N, V>& map, const TextKeyView<N>& key, V value) {
  if (const auto it = map.find(key); it != map.end()) {
    it->second = std::move(value);
  } else {
    map.emplace(TextKey<N>(key), std::move(value));
  }
}

}  // namespace korvel::domain
