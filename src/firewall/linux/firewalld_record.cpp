/*
 * Turns the record of run-time openings into tab-separated text and back, and keeps that text in a
 * file. Writing folds consecutive ports into ranges, and parsing adds each range back to its
 * zone's port set. Parsing is all or nothing: one malformed line throws Failure, so a caller never
 * gets half a record.
 */
#include "firewall/linux/firewalld_record.h"

#include <system_error>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/linux/port_ranges.h"

namespace portwright::fw {
namespace {

constexpr std::size_t kMaxRecordBytes = 16u << 20;

// "5000/tcp" or "10000-10999/udp", as SerializeFirewalldRecord writes it.
std::optional<PortRange> ParsePorts(std::string_view text) {
  // "10000-10999/udp" splits at the slash into the span 10000-10999 and the protocol "udp". The
  // protocol must match exactly, so "TCP" or a trailing space or carriage return is refused.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view protocol = text.substr(slash + 1);
  if (protocol != "tcp" && protocol != "udp") return std::nullopt;
  const auto span = ParseSpan(text.substr(0, slash), '-');
  if (!span) return std::nullopt;
  return PortRange{std::string(protocol), span->first, span->second};
}

}  // namespace

std::string SerializeFirewalldRecord(const FirewalldRecord& record) {
  std::string text =
      "# Run-time openings that Portwright made in firewalld, which it removes once its store "
      "no longer wants them.\n";
  // Zones and rules come out in sorted order, from a map and a set. Nothing is escaped, so a zone
  // name must hold no tab or newline, and a rule no newline.
  for (const auto& [zone, entries] : record.zones) {
    // Consecutive ports as one line, as firewalld was told them.
    for (const auto& range : RangesOf(entries.ports)) {
      text += zone + "\tport\t" + SpanText(range, '-') + "/" + range.protocol + "\n";
    }
    for (const auto& rule : entries.rules) text += zone + "\trule\t" + rule + "\n";
  }
  return text;
}

FirewalldRecord ParseFirewalldRecord(std::string_view text, const std::string& origin) {
  FirewalldRecord record;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text and ends the loop. Without this
    // test npos + 1 would wrap to 0 and the same line would be read for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto bad = [&](const std::string& why) {
      return Failure(error::kInvalidData, "the record of firewalld's run-time openings " + origin +
                                              " cannot be read: line " + std::to_string(number) +
                                              " " + why +
                                              "; remove the file to start afresh (what it "
                                              "listed closes at firewalld's next reload)");
    };
    const auto first = line.find('\t');
    // Only the first two tabs separate fields, so a rule may hold further tabs. When the first is
    // missing, npos carries over and the check below catches both cases.
    const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos || first == 0) throw bad("is not ZONE, KIND and VALUE");
    const std::string zone(line.substr(0, first));
    const std::string_view kind = line.substr(first + 1, second - first - 1);
    const std::string_view value = line.substr(second + 1);
    if (kind == "port") {
      const auto range = ParsePorts(value);
      if (!range) throw bad("has no port PORT/tcp or PORT/udp, nor ports FIRST-LAST/tcp or /udp");
      // The zone is created only once its value has passed, which keeps the rule that no zone is
      // without an entry.
      AddPorts(record.zones[zone].ports, *range);
    } else if (kind == "rule") {
      if (value.empty()) throw bad("has an empty rule");
      record.zones[zone].rules.emplace(value);
    } else {
      throw bad("is neither a port nor a rule");
    }
  }
  return record;
}

std::optional<FirewalldRecord> ReadFirewalldRecord(const std::filesystem::path& file) {
  const auto text = ReadFileCapped(file.string(), kMaxRecordBytes);
  if (!text) return std::nullopt;
  return ParseFirewalldRecord(*text, file.string());
}

void WriteFirewalldRecord(const std::filesystem::path& file, const FirewalldRecord& record) {
  // A record that holds nothing stays a file (its comment line): no file means a store from
  // before the record, whose openings are taken as ours.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // It is written before the openings it names are made: it must not be lost in a crash.
  WriteFileAtomically(file.string(), SerializeFirewalldRecord(record),
                      {.mode = 0644, .flush_folder = true});
}

}  // namespace portwright::fw
