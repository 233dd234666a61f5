#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace portwright {

// Hands out the entries of a platform list once each, in the list's own order. Next returns
// nullptr at the end and throws Failure when the enumeration itself fails.
template <class Entry>
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual std::unique_ptr<Entry> Next() = 0;
};

// Hands out an entry made by `make` from each of a list of values, in order. The values are
// taken as they are when the enumeration is made; later changes of their source do not reach it.
template <class Entry, class Value, class Make>
class ValueEnumerator final : public Enumerator<Entry> {
 public:
  ValueEnumerator(std::vector<Value> values, Make make)
      : values_(std::move(values)), make_(std::move(make)) {}
  std::unique_ptr<Entry> Next() override {
    if (next_ >= values_.size()) return nullptr;
    return make_(values_[next_++]);
  }

 private:
  std::vector<Value> values_;
  Make make_;
  std::size_t next_ = 0;
};

template <class Entry, class Value, class Make>
std::unique_ptr<Enumerator<Entry>> EnumerateValues(std::vector<Value> values, Make make) {
  return std::make_unique<ValueEnumerator<Entry, Value, Make>>(std::move(values), std::move(make));
}

}  // namespace portwright
