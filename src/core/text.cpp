/*
 * Helpers for spelling suggestions, UTF-8, XML output and UTC times. They keep no shared state,
 * and where letter case is ignored it is folded for ASCII only. NearestWord ranks candidates by
 * EditDistance, Utf8Repaired walks its input with DecodeUtf8At, and EscapeXmlCharacterData wraps
 * AppendXmlEscaped. The views that Trim and LocalName return point into their argument, so its
 * storage must outlive them.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/failure.h"

namespace portwright {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t cap) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t shorter = std::min(a.size(), b.size());
  // Each character of length difference costs one insertion, so the distance cannot be below it
  // and the table is skipped.
  if (longer - shorter >= cap) return cap;
  // Three rows of the classic table: the one before the last, the last and the current.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), now(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      now[j] = std::min({last[j] + 1, now[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      // Two neighbouring letters swapped count as one edit: "prot" to "port" costs 1, not 2. The i
      // > 1 test also keeps the zero-filled first "before" row from being read.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        now[j] = std::min(now[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: the finished one becomes "last", and the oldest becomes scratch space for
    // the next pass.
    std::swap(before, last);
    std::swap(last, now);
  }
  return std::min(last[b.size()], cap);
}

std::string_view NearestWord(std::string_view word,
                             const std::vector<std::string_view>& candidates) {
  // Words of up to five bytes allow one edit, longer ones two.
  const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
  std::string_view nearest;
  std::size_t best = allowed + 1;
  for (const std::string_view candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate, allowed + 1);
    // Strictly less: the first of equally near candidates wins, and one at the cap of allowed + 1
    // is not taken.
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string_view LocalName(std::string_view qualified_name) {
  const auto colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

// pos must be below text.size(). It moves forward by at least one byte even on failure, so a
// caller's loop ends.
char32_t DecodeUtf8At(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    ++pos;
    return kNotUtf8;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kNotUtf8;
    }
    const unsigned char b = byte(i);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      // The offending byte is not consumed, as it may start a character itself: E2 82 41 gives one
      // kNotUtf8, then "A".
      pos = i;
      return kNotUtf8;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// cp must be a real code point, as its range is not checked here. U+20AC takes the third branch
// and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8Repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (DecodeUtf8At(text, pos) == kNotUtf8) {
      out += kReplacementCharacter;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void AppendXmlEscaped(std::string& out, std::string_view text, XmlEscaping escaping,
                      std::string_view what) {
  const bool pugixml = escaping == XmlEscaping::kAttributeAsPugixml;
  const auto reference = [&out](unsigned char byte, bool two_digits) {
    out += "&#";
    if (two_digits || byte >= 10) out += static_cast<char>('0' + byte / 10);
    out += static_cast<char>('0' + byte % 10);
    out += ';';
  };
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the 0x20 test where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '>' && !pugixml) {
      out += "&gt;";
    } else if (c == '\'' && !pugixml) {
      out += "&apos;";
    } else if (byte >= 0x20) {
      out += c;
    } else if (pugixml || c == '\t' || c == '\n' || c == '\r') {
      // A tab is written with the number 09 in the pugixml form and 9 otherwise.
      reference(byte, pugixml);
    } else {
      throw Failure(error::kInvalidArgument, std::string(what) + " holds control character " +
                                                 std::to_string(static_cast<int>(c)) +
                                                 ", which XML cannot carry");
    }
  }
}

std::string EscapeXmlCharacterData(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text, XmlEscaping::kCharacterData, what);
  return out;
}

std::string FormatUtcTime(std::int64_t seconds) {
  // Days to a civil date (the proleptic Gregorian calendar), without the platform's time
  // functions, whose thread safety and range differ.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 borrow a day: -1 gives day -1 and 86399
  // seconds, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01, so that a leap day falls at the end of the shifted year. Second 0
  // gives day 719468: era 4, year 369 of it, day 306, shifted month 10, thus 1 January 1970.
  days += 719468;
  // Subtracting 146096 first makes the division round down for negative days, which keeps
  // day_of_era from 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // March is month 0; from there the month lengths repeat every five months in 153 days, which the
  // integer division reproduces.
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the shifted year that began the March before, hence the added
  // year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

}  // namespace portwright
