#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

// Entries in their order with an index by key, so that a write finds its entry, and a removal
// takes it out, without a walk over the whole list: a plan of thousands of lines stays as fast
// as the run it plans.
namespace portwright {

template <class Value, class Key>
class KeyedList {
 public:
  using KeyOf = std::function<Key(const Value&)>;

  KeyedList(const std::vector<Value>& values, KeyOf key) : key_(std::move(key)) {
    for (const Value& value : values) PushBack(value);
  }

  // The first entry with `key` in the list's order; nullptr when none has it.
  Value* Find(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end() || found->second.empty()) return nullptr;
    return &found->second.begin()->second->value;
  }

  void PushBack(Value value) {
    Key key = key_(value);
    entries_.push_back({next_, std::move(value), key});
    index_[std::move(key)].emplace(next_++, std::prev(entries_.end()));
  }

  // Puts `next` in the place of `*at` (an entry of this list), keeping its place in the order.
  void Replace(Value* at, Value next) {
    const Position position = PositionOf(at);
    Key key = key_(next);
    if (!(key == position->key)) {
      const auto found = index_.find(position->key);
      found->second.erase(position->order);
      if (found->second.empty()) index_.erase(found);
      index_[key].emplace(position->order, position);
      position->key = std::move(key);
    }
    position->value = std::move(next);
  }

  // Removes every entry with `key` but `kept` (none: all of them).
  void EraseAll(const Key& key, const Value* kept = nullptr) {
    const auto found = index_.find(key);
    if (found == index_.end()) return;
    for (auto it = found->second.begin(); it != found->second.end();) {
      if (&it->second->value == kept) {
        ++it;
        continue;
      }
      entries_.erase(it->second);
      it = found->second.erase(it);
    }
    if (found->second.empty()) index_.erase(found);
  }

  std::vector<Value> Values() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.value);
    return out;
  }

 private:
  struct Entry {
    std::uint64_t order;
    Value value;
    Key key;
  };
  using Position = typename std::list<Entry>::iterator;

  // The entry of a value that Find handed out, found through the index by its key.
  Position PositionOf(const Value* at) {
    for (const auto& [order, position] : index_.at(key_(*at))) {
      if (&position->value == at) return position;
    }
    throw std::out_of_range("the value is no entry of this list");
  }

  KeyOf key_;
  std::list<Entry> entries_;
  // Per key, its entries by their place in the order.
  std::map<Key, std::map<std::uint64_t, Position>> index_;
  std::uint64_t next_ = 0;
};

}  // namespace portwright
