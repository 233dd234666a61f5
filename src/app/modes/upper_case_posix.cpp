#include "app/modes/upper_case.h"

#include <locale.h>
#include <wctype.h>

#include "core/text.h"

namespace portwright {
namespace {

// The locale whose case mapping is used, whatever the process's own locale: the C library's
// built-in UTF-8 locale, which maps every Unicode character that has an upper case.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return made != nullptr ? made : ::newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return locale;
}

}  // namespace

std::string UpperCase(std::string_view utf8) {
  const locale_t locale = Utf8Locale();
  std::string upper;
  upper.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t from = at;
    const char32_t c = DecodeUtf8At(utf8, at);
    if (c == kNotUtf8) {
      upper.append(utf8.substr(from, at - from));  // bytes that are no UTF-8 stay as they are
      continue;
    }
    const wint_t mapped =
        locale != nullptr ? ::towupper_l(static_cast<wint_t>(c), locale) : static_cast<wint_t>(c);
    AppendUtf8(upper, static_cast<char32_t>(mapped));
  }
  return upper;
}

}  // namespace portwright
