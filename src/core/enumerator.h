#pragma once

#include <memory>

namespace portwright {

// Hands out the entries of a platform list once each, in the list's own order. Next returns
// nullptr at the end and throws Failure when the enumeration itself fails.
template <class Entry>
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual std::unique_ptr<Entry> Next() = 0;
};

}  // namespace portwright
