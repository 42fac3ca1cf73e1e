#pragma once
// Ordered JSON: objects keep document order, duplicate keys collapse to the
// first position with the last value, and the writers own the output styles.
//
//   Value                     the document type (objects keep insertion order, keys found by hash)
//   parse(text)               strict RFC 8259 reading; NUL bytes, a byte-order mark, numbers out of
//                             range and nesting deeper than kMaxDepth are refused; a refusal gives the
//                             position and kind of the fault, never the text read there
//   parse(text, KeepText)     the same, with every number held as the exact text it was written with
//                             (a raw number), so writing the document back gives each number unchanged
//   raw_number_text(value)    the text of a raw number; none for any other value
//   dump_compact(value)       one line, no spaces
//   dump_pretty(value, unit)  one member per line, `unit` per level, "\n" breaks, no final newline
//   write_compact / write_pretty   the same, but refusing strings that are not UTF-8
//                             (the dump_ forms write U+FFFD for such bytes instead)
//   kMaxDepth                 the nesting bound of parse

#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/text.hpp"

namespace zenvra::json {

namespace detail {

// The object type behind Value: members in insertion order, looked up through a
// hash index once an object is large enough for linear search to cost more than
// the index (nlohmann's own ordered map searches linearly, so building an object
// of n keys takes n² steps).
template <class Key, class T, class IgnoredLess = std::less<>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using Container = std::vector<value_type, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  using allocator_type = Allocator;
  using key_compare = std::equal_to<>;

  // Below this size a linear search beats hashing.
  static constexpr size_type kIndexFrom = 16;

  IndexedMap() = default;
  explicit IndexedMap(const Allocator& allocator) : items_(allocator) {}
  template <class It>
  IndexedMap(It first, It last, const Allocator& allocator = Allocator()) : items_(allocator) {
    insert(first, last);
  }
  IndexedMap(std::initializer_list<value_type> init, const Allocator& allocator = Allocator())
      : IndexedMap(init.begin(), init.end(), allocator) {}
  IndexedMap(const IndexedMap& other) : items_(other.items_) { rebuild_index(); }
  IndexedMap(IndexedMap&&) noexcept = default;
  IndexedMap& operator=(const IndexedMap& other) {
    IndexedMap copy(other);
    swap(copy);
    return *this;
  }
  IndexedMap& operator=(IndexedMap&&) noexcept = default;
  ~IndexedMap() = default;

  void swap(IndexedMap& other) noexcept {
    items_.swap(other.items_);
    index_.swap(other.index_);
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  size_type size() const noexcept { return items_.size(); }
  size_type max_size() const noexcept { return items_.max_size(); }
  bool empty() const noexcept { return items_.empty(); }
  void reserve(size_type count) { items_.reserve(count); }

  void clear() noexcept {
    items_.clear();
    index_.reset();
  }

  iterator find(std::string_view key) { return begin() + static_cast<difference_type>(position_of(key)); }
  const_iterator find(std::string_view key) const { return begin() + static_cast<difference_type>(position_of(key)); }
  size_type count(std::string_view key) const { return position_of(key) == size() ? 0 : 1; }
  bool contains(std::string_view key) const { return count(key) == 1; }

  T& at(std::string_view key) {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("key not found");
    return found->second;
  }
  const T& at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("key not found");
    return found->second;
  }

  // An existing key keeps its place and value; a new one goes to the end.
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    const size_type at = position_of(std::string_view(key));
    if (at != size()) return {begin() + static_cast<difference_type>(at), false};
    make_room();
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    note_appended();
    return {std::prev(end()), true};
  }

  T& operator[](std::string_view key) { return emplace(key).first->second; }
  T& operator[](const Key& key) { return emplace(key).first->second; }
  T& operator[](Key&& key) { return emplace(std::move(key)).first->second; }
  const T& operator[](std::string_view key) const { return at(key); }

  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  size_type erase(std::string_view key) {
    const size_type at = position_of(key);
    if (at == size()) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(iterator position) { return erase(position, std::next(position)); }
  iterator erase(const_iterator position) { return erase(position, std::next(position)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto offset = first - cbegin();
    if (first == last) return begin() + offset;
    // The keys are const, so the survivors are moved into a fresh vector rather than assigned over.
    Container kept(items_.get_allocator());
    kept.reserve(size() - static_cast<size_type>(last - first));
    for (auto it = begin(); it != end(); ++it) {
      if (it < first || it >= last) kept.emplace_back(std::move(*it));
    }
    items_.swap(kept);
    rebuild_index();
    return begin() + offset;
  }

  friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.items_ == b.items_; }
  friend auto operator<=>(const IndexedMap& a, const IndexedMap& b) { return a.items_ <=> b.items_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  using Index = std::unordered_map<Key, size_type, Hash, std::equal_to<>>;

  size_type position_of(std::string_view key) const {
    if (index_) {
      const auto found = index_->find(key);
      return found == index_->end() ? size() : found->second;
    }
    for (size_type i = 0; i < items_.size(); ++i) {
      if (std::string_view(items_[i].first) == key) return i;
    }
    return size();
  }

  // A pair with a const key has a move constructor that may throw (it copies the key),
  // so a growing vector would copy every value, subtrees included. Grow by hand instead:
  // copy the keys, move the values.
  void make_room() {
    if (items_.size() < items_.capacity()) return;
    Container grown(items_.get_allocator());
    grown.reserve(std::max<size_type>(4, items_.capacity() * 2));
    for (value_type& item : items_) {
      grown.emplace_back(std::piecewise_construct, std::forward_as_tuple(item.first),
                         std::forward_as_tuple(std::move(item.second)));
    }
    items_.swap(grown);
  }

  void note_appended() {
    if (index_) {
      index_->emplace(items_.back().first, size() - 1);
    } else if (size() >= kIndexFrom) {
      rebuild_index();
    }
  }

  void rebuild_index() {
    if (size() < kIndexFrom) {
      index_.reset();
      return;
    }
    auto index = std::make_unique<Index>();
    index->reserve(size());
    for (size_type i = 0; i < size(); ++i) index->emplace(items_[i].first, i);
    index_ = std::move(index);
  }

  Container items_;
  std::unique_ptr<Index> index_;
};

}  // namespace detail

using Value = nlohmann::basic_json<detail::IndexedMap>;

inline constexpr std::size_t kMaxDepth = 512;

using ParseError = text::ParseError;

enum class Numbers { Read, KeepText };

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, Numbers numbers = Numbers::Read);
[[nodiscard]] std::optional<std::string_view> raw_number_text(const Value& value);
[[nodiscard]] std::string dump_compact(const Value& value);
[[nodiscard]] std::string dump_pretty(const Value& value, std::string_view unit);
[[nodiscard]] Result<std::string> write_compact(const Value& value);
[[nodiscard]] Result<std::string> write_pretty(const Value& value, std::string_view unit);

}  // namespace zenvra::json
