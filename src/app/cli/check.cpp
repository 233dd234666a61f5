/*
 * Checks the configuration file and the status file in the program's folder and collects what
 * their mistakes will mean. Control runs from RunCheck through CheckConfiguration to a Checker,
 * whose Run walks the configuration file from root to section to line to field and then tries the
 * status file. The steps share one report, the path of the configuration file and three maps of
 * identities already met, by which a later line is told as a duplicate. RunCheck prints the
 * findings and turns the report into an exit status.
 */
#include "app/cli/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "app/modes/modes.h"
#include "core/failure.h"
#include "core/port_number.h"
#include "core/text.h"
#include "gateway/mapping_rules.h"
#include "xmldoc/dorv_xml.h"
#include "xmldoc/port_config.h"
#include "xmldoc/xml_text.h"
#include "xmldoc/xml_text_findings.h"

namespace portwright {
namespace {

// Compared letter for letter with the root element's name. The message for a wrong root spells the
// name out by itself, so the two have to change together.
constexpr std::string_view kRoot = "Quorvel";
constexpr std::string_view kLine = "Line";
// The largest signed 16-bit number. A section with exactly 32767 lines is still checked line by
// line; one with 32768 gets a single finding instead.
constexpr std::int32_t kMostLines = 32767;
// Sections, their lines, the fields, and what stands inside a field: nothing deeper is told.
constexpr std::size_t kDepthRead = 4;

// What a field that a line lacks will mean.
struct Field {
  // Empty in the slots that pad a section to five fields. Loops over the fields have to skip such
  // a slot, or the messages would list a nameless field.
  std::string_view name;
  std::string_view when_missing;  // empty: a line may go without it
};

// One section and the fields known in its lines. The array is as long as the gateway section
// needs; shorter sections leave the rest empty, and a sixth field needs a larger array.
struct Section {
  std::string_view name;
  std::array<Field, 5> fields;
};

// This table drives the walk: a child of the root is matched against the section names, a child of
// a line against the field names, and the same names feed the lists and spelling hints in the
// messages. A when_missing text is put behind the words that name the absent field, so it has to
// read on from there.
constexpr std::array<Section, 3> kSections{{
    {kApplicationSection,
     {{{"Name", "the entry gets an empty name"},
       {"ProcessImageFileName",
        "the entry has no program path: the firewall refuses it, and clearing has nothing to "
        "find"},
       {"Scope",
        "the program is let in from the local subnet only (<Scope>all</Scope> lets "
        "everyone in)"},
       {},
       {}}}},
    {kOpenPortSection,
     {{{"Name", "the entry gets an empty name"},
       {"Port", "the entry has no port: the firewall refuses it, and clearing has nothing to find"},
       {"Protocol", "the port is opened for UDP (17), as for every text but tcp"},
       {"Scope",
        "the port is open to the local subnet only (<Scope>all</Scope> opens it to "
        "everyone)"},
       {}}}},
    {kGatewaySection,
     {{{"Name", "the mapping gets an empty description"},
       {"ExternalPort",
        "CfgIGDNAT and ClearIGDNAT stop with a failure at this line; the lines after it are not "
        "tried"},
       {"Protocol",
        "a mapping is TCP or UDP: CfgIGDNAT and ClearIGDNAT refuse the line before asking the "
        "gateway, and stop at it"},
       {"InternalPort",
        "CfgIGDNAT stops with a failure at this line; the lines after it are not tried"},
       // Never read: the mapping always points at this host.
       {"InternalClient", ""}}}},
}};

// Changes ASCII letters alone, whatever the locale; the bytes of other UTF-8 characters stay as
// they are.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Keeps the length and the place of every byte, which CheckProgram relies on: it searches the
// lowered copy and uses the offset it finds in the original text.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A value as a person reads it in a message: quoted, cut when long, control characters shown.
std::string Shown(std::string_view text) {
  // Counted in bytes of the input, before a control character grows into two. A text of 60 bytes
  // is shown whole; of one with 61 the first 60 are shown, followed by three dots.
  constexpr std::size_t kMost = 60;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    const char c = text[i];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  if (text.size() > kMost) out += "...";
  return out + "\"";
}

std::string Position(const FilePosition& at) {
  return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// A whole number as the document component reads one for the gateway's ports: blanks around
// it, a sign; nullopt for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  text = Trim(text);
  // A plus sign is dropped only before a digit. Without that test "+-5" would lose its plus and be
  // read as -5; as it is, the plus stays and the digit test refuses the text.
  if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') {
    text.remove_prefix(1);
  }
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  // A lone minus sign leaves no digits and gives nullopt, as does a text of blanks.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Far out of any range; only that it is out counts.
  if (digits.size() > 12) return negative ? -1 : std::int64_t{1} << 40;
  // At most 12 digits get here, so the value stays below 10^12 and neither the sum nor its
  // negation can overflow 64 bits.
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return negative ? -value : value;
}

// Gives an empty string when there is no near word or the nearest is the word itself. Otherwise
// the hint starts with its own blank, so callers append it without looking.
std::string NearHint(std::string_view word, const std::vector<std::string_view>& known) {
  const std::string_view nearest = NearestWord(word, known);
  if (nearest.empty() || nearest == word) return {};
  return " (did you mean <" + std::string(nearest) + ">?)";
}

// Joins the words as a sentence does: three become "A, B and C", two "A and B", one stands alone,
// and an empty list gives an empty string.
std::string Listed(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// Does one check of one folder. It keeps references to the documents and the file system factory,
// which must outlive it. Run gives its report away, so another check needs another Checker.
class Checker {
 public:
  Checker(const DocumentFiles& documents, FileSystemFactory& files, std::string folder)
      : documents_(documents), files_(files), folder_(std::move(folder)) {}

  CheckReport Run() {
    CheckConfigurationFile();
    // In the order of the file, as a person reads it.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) {
                       return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
                     });
    // Has to follow the sort, which compares positions without the path; the findings of the two
    // files would otherwise be interleaved.
    CheckStatusFile();
    return std::move(report_);
  }

 private:
  // The first line of each identity, per section: where a later line with it points back to.
  struct Seen {
    FilePosition at;
    std::int32_t number;
  };

  void Tell(const std::string& path, FilePosition at, std::string message) {
    report_.findings.push_back({path, at, std::move(message)});
  }
  // Goes by path_, which CheckConfigurationFile sets before it tells anything. Findings about the
  // status file have to use the form that takes a path, because path_ keeps naming the
  // configuration file.
  void Tell(FilePosition at, std::string message) { Tell(path_, at, std::move(message)); }

  // Stops where nothing is left to check: the file cannot be loaded, is not there or has another
  // root. These three mark the report unreadable; a mistake further down is a finding and no more.
  void CheckConfigurationFile() {
    path_ = FileBesideProgram(folder_, kPortConfigFileName);
    std::optional<PositionedElement> root;
    try {
      // Throws Failure for a file that cannot be loaded, while an empty result is told below as a
      // file that does not exist.
      root = LoadPositionedElements(documents_, path_, kDepthRead);
    } catch (const Failure& failure) {
      report_.unreadable = true;
      Tell(WhereNotXmlIn(path_, failure), "cannot be read: " + failure.description() +
                                              "; the operations that read it cannot use it either");
      return;
    }
    if (!root) {
      report_.unreadable = true;
      Tell({},
           "does not exist: CfgFireWall and CfgIGDNAT fail, changing nothing, and the "
           "clearing has nothing to remove");
      return;
    }
    // Stands before the test of the root, so that a file with a wrong root still gets the findings
    // about its text.
    CheckText(path_);
    if (root->name != kRoot) {
      // The operations read it as they read a file that does not load.
      report_.unreadable = true;
      Tell(root->at, "the root element is <" + root->name +
                         ">, not <Quorvel>: this is not a configuration file, and every "
                         "operation that reads it fails, changing nothing");
      return;
    }
    Unread(*root, "");
    std::map<std::string_view, FilePosition> first;
    std::vector<std::string_view> names;
    for (const Section& section : kSections) names.push_back(section.name);
    for (const PositionedElement& child : root->children) {
      const auto section = std::find_if(kSections.begin(), kSections.end(),
                                        [&](const Section& s) { return s.name == child.name; });
      if (section == kSections.end()) {
        Tell(child.at, "<" + child.name + "> is not read: the sections are " + Listed(names) +
                           NearHint(child.name, names));
        continue;
      }
      // emplace leaves the first position in place when the name is already there, so a third
      // section of that name also points to the first. A repeated section is not checked further,
      // as its lines have no effect.
      const auto [seen, added] = first.emplace(section->name, child.at);
      if (!added) {
        Tell(child.at, "a second <" + child.name + "> is not read: only the first one, at " +
                           Position(seen->second) + ", is; merge its lines into that one");
        continue;
      }
      CheckSection(*section, child);
    }
  }

  // Attributes and text that an element carries where nothing reads them.
  void Unread(const PositionedElement& element, const std::string& where) {
    for (const std::string& attribute : element.attributes) {
      Tell(element.at, where + "the attribute " + attribute + " of <" + element.name +
                           "> is not read: only elements and their text are");
    }
    // Text is told at its own position. The attributes above are bare names without one, so they
    // are told at the start of the element.
    if (element.text_at) {
      Tell(*element.text_at, where + "the text " + Shown(Trim(element.text)) + " in <" +
                                 element.name + "> is not read");
    }
  }

  void CheckSection(const Section& section, const PositionedElement& element) {
    Unread(element, "");
    // Counted in a pass of its own, because the limit decides about the section as a whole: above
    // it no line is checked, and the reader gets one finding instead of thousands.
    std::int32_t count = 0;
    for (const PositionedElement& child : element.children) {
      if (child.name == kLine) ++count;
    }
    if (count > kMostLines) {
      Tell(element.at, "<" + element.name + "> has " + std::to_string(count) +
                           " lines, more than the " + std::to_string(kMostLines) +
                           " that can be counted: " +
                           (section.name == kGatewaySection
                                ? "CfgIGDNAT and ClearIGDNAT fail without touching a line"
                                : "CfgFireWall and ClearFireWall pass over the whole section"));
      return;
    }
    std::int32_t index = 0;
    for (const PositionedElement& child : element.children) {
      if (child.name != kLine) {
        Tell(child.at, "<" + child.name + "> in <" + element.name +
                           "> is not read: each entry is a <Line>" + NearHint(child.name, {kLine}));
        continue;
      }
      CheckLine(section, child, index++);
    }
  }

  // Goes over the children twice: first to find the element that counts for each field name, then
  // to tell what is passed over. The missing fields follow, and last the checks of the values,
  // which differ by section.
  void CheckLine(const Section& section, const PositionedElement& line, std::int32_t index) {
    std::vector<std::string_view> names;
    for (const Field& field : section.fields) {
      if (!field.name.empty()) names.push_back(field.name);
    }
    // The fields as the operations read them: the first element of each name.
    std::map<std::string_view, const PositionedElement*> fields;
    for (const PositionedElement& child : line.children) {
      const auto known = std::find(names.begin(), names.end(), child.name);
      if (known == names.end()) {
        continue;  // told below, once the line's name is known
      }
      // emplace ignores a name that is already there, which makes the first element win. The key
      // is the name from the section's table, so it does not depend on the child.
      fields.emplace(*known, &child);
    }
    // Keeps a missing field, nullopt, apart from one that is there but empty, an empty string. A
    // missing field is told from the table, an empty one is judged by its value.
    const auto text = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = fields.find(name);
      if (found == fields.end()) return std::nullopt;
      return found->second->text;
    };
    std::string where = std::string(section.name) + " line " + std::to_string(index + 1);
    if (const auto name = text("Name"); name && !name->empty()) where += " " + Shown(*name);
    where += ": ";

    Unread(line, where);
    for (const PositionedElement& child : line.children) {
      // Three cases follow from this lookup. No entry means an unknown name, since the first pass
      // entered the known ones; an entry that points to another element means a repeat; an entry
      // that points to this very child means the element that is read.
      const auto field = fields.find(child.name);
      if (field == fields.end()) {
        Tell(child.at, where + "<" + child.name + "> is not read: the fields of a " +
                           std::string(section.name) + " line are " + Listed(names) +
                           NearHint(child.name, names));
      } else if (field->second != &child) {
        Tell(child.at, where + "a second <" + child.name + "> is not read: only the first, at " +
                           Position(field->second->at) + ", is");
      } else {
        for (const std::string& attribute : child.attributes) {
          Tell(child.at, where + "the attribute " + attribute + " of <" + child.name +
                             "> is not read: only the element's text is");
        }
        for (const PositionedElement& inner : child.children) {
          Tell(inner.at, where + "<" + inner.name + "> inside <" + child.name +
                             "> is not read: only the text directly in <" + child.name + "> is");
        }
      }
    }
    for (const Field& field : section.fields) {
      if (field.name.empty() || field.when_missing.empty()) continue;
      if (!fields.contains(field.name)) {
        // Told at the start of the line, as a missing field has no position of its own.
        Tell(line.at,
             where + "no <" + std::string(field.name) + ">: " + std::string(field.when_missing));
      }
    }

    // Gives the place of the field's text, or of its element when there is no text. The field must
    // be present: fields.at throws for an absent one, so callers ask first.
    const auto at = [&](std::string_view name) {
      const PositionedElement& e = *fields.at(name);
      return e.text_at ? *e.text_at : e.at;
    };
    if (section.name == kApplicationSection) {
      CheckProgram(
          line, where, text("ProcessImageFileName"),
          fields.contains("ProcessImageFileName") ? at("ProcessImageFileName") : FilePosition{});
    }
    if (section.name != kGatewaySection && text("Scope")) {
      CheckScope(where, *text("Scope"), at("Scope"));
    }
    if (section.name == kOpenPortSection) {
      CheckOpenPort(line, where, text("Port"), text("Protocol"),
                    fields.contains("Port") ? at("Port") : FilePosition{},
                    fields.contains("Protocol") ? at("Protocol") : FilePosition{});
    }
    if (section.name == kGatewaySection) {
      CheckMapping(line, where, text, at);
    }
  }

  void CheckScope(const std::string& where, const std::string& scope, FilePosition at) {
    // "All" in any mix of case passes without a word. " all " is told because of its blanks, and
    // "any" or "*" because they look like everyone and are not. Other texts, "LocalSubnet" for
    // instance, are left alone.
    const std::string lower = Lower(scope);
    if (lower == "all") return;
    if (Trim(lower) == "all") {
      Tell(at, where + "<Scope> " + Shown(scope) +
                   " means the local subnet: only \"all\" exactly, without blanks, opens to "
                   "everyone");
    } else if (lower == "*" || lower == "any" || lower == "everyone") {
      Tell(at, where + "<Scope> " + Shown(scope) +
                   " means the local subnet: only \"all\" opens to everyone");
    }
  }

  void CheckProgram(const PositionedElement& line, const std::string& where,
                    const std::optional<std::string>& written, FilePosition at) {
    if (!written) return;  // told as a missing field
    if (written->empty()) {
      Tell(at.line != 0 ? at : line.at,
           where +
               "<ProcessImageFileName> is empty: the firewall refuses an entry without a "
               "program path");
      return;
    }
    // The lowered copy finds the placeholder in any spelling, and the original at the same offset
    // shows whether its case is right: "%TARGET%/app" is found at 0 and told. One wrong spelling
    // ends the search, so a field gets at most one such finding.
    const std::string lower = Lower(*written);
    for (std::size_t found = lower.find("%target%"); found != std::string::npos;
         found = lower.find("%target%", found + 1)) {
      if (written->compare(found, 8, "%Target%") != 0) {
        Tell(at, where + Shown(written->substr(found, 8)) +
                     " is not replaced: only %Target%, in exactly these letters, stands for the "
                     "program's folder");
        break;
      }
    }
    const std::string path = SubstituteTarget(*written, folder_);
    // What duplicates are compared by: the path that the found file reports, or the substituted
    // path when no file is found. Lines that lead to the same reported path count as one program,
    // however they are written.
    std::string key = path;
    // The u8string makes the bytes count as UTF-8, whatever narrow encoding the platform uses. The
    // test needs the substituted path, since one that begins with the placeholder is not absolute
    // before. A relative path ends the check here and takes no part in the search for duplicates.
    if (!std::filesystem::path(std::u8string(path.begin(), path.end())).is_absolute()) {
      Tell(at, where + "the program " + Shown(path) +
                   " is no full path: the firewall refuses it (%Target% stands for the program's "
                   "folder)");
      return;
    }
    try {
      const auto file = files_.Create()->GetFile(path);
      if (file) key = file->Path();
    } catch (const Failure& failure) {
      // A program that cannot be found does not end the check: the key is still the substituted
      // path, and a second line with it is told as a duplicate.
      Tell(at, where + "the program " + Shown(path) + " cannot be found (" + failure.description() +
                   "): CfgFireWall adds the entry all the same, but ClearFireWall cannot find the "
                   "program and passes over the line");
    }
    Duplicate(programs_, key, line.at, where, "the same program",
              "the entry is added twice, and the later line's Name and Scope win");
  }

  void CheckOpenPort(const PositionedElement& line, const std::string& where,
                     const std::optional<std::string>& port,
                     const std::optional<std::string>& protocol, FilePosition port_at,
                     FilePosition protocol_at) {
    // Serves the identity further down, not the spelling test that follows. A missing field is
    // passed as an empty text, so a line without a protocol can be a duplicate too.
    const std::int16_t number_of_protocol =
        FirewallProtocolFromText(protocol.value_or(std::string()));
    if (protocol) {
      const std::string lower = Lower(*protocol);
      if (lower != "tcp" && lower != "udp") {
        // Chooses the explanation: "tcp " fails on its blank, "icmp" is simply another word.
        const std::string why =
            Trim(lower) == "tcp" || Trim(lower) == "udp"
                ? ": the blanks around it count, and only \"tcp\" exactly is TCP"
                : ": every text but \"tcp\" is UDP";
        Tell(protocol_at, where + "<Protocol> " + Shown(*protocol) + " means UDP (17)" + why);
      }
    }
    if (!port) return;  // told as a missing field
    const auto parsed = ParsePortNumber(*port);
    if (!parsed) {
      // ParsePortNumber has already refused the text; this second reading only picks the wording.
      // "70000" is a whole number out of range, "http" is no port number at all.
      const auto whole = WholeNumber(*port);
      Tell(port_at.line != 0 ? port_at : line.at,
           where + "<Port> " + Shown(*port) +
               (whole ? " is out of range: a port is a number from 1 to 65535"
                      : " is not a port number from 1 to 65535") +
               "; the firewall refuses the line");
      return;
    }
    // Built from the converted protocol and not from its text, so lines that spell it differently
    // but mean the same, such as 80/TCP, share one identity.
    const std::string identity =
        std::to_string(*parsed) + "/" + (number_of_protocol == kProtocolTcp ? "TCP" : "UDP");
    Duplicate(ports_, identity, line.at, where, "port " + identity,
              "the entry is added twice, and the later line's Name and Scope win");
  }

  // Takes the two lookups of CheckLine as they are, lambdas whose types have no name. at may be
  // called only for a field that text has found.
  template <class Text, class At>
  void CheckMapping(const PositionedElement& line, const std::string& where, const Text& text,
                    const At& at) {
    // Stays empty unless ExternalPort is a number from 1 to 65535, so a line without a usable port
    // is kept out of the search for duplicates.
    std::optional<std::int64_t> external;
    for (const std::string_view name :
         {std::string_view("ExternalPort"), std::string_view("InternalPort")}) {
      const auto written = text(name);
      if (!written) continue;  // told as a missing field
      const auto number = WholeNumber(*written);
      const std::string what = name == "ExternalPort"
                                   ? "CfgIGDNAT and ClearIGDNAT stop with a failure at this line"
                                   : "CfgIGDNAT stops with a failure at this line";
      // " 80 " passes, "80.5" is not a whole number, and "0", "-1" and "70000" are out of range. A
      // bad value does not end the loop, so both ports can be told in one run.
      if (!number) {
        Tell(at(name), where + "<" + std::string(name) + "> " + Shown(*written) +
                           " is not a whole number: " + what);
      } else if (*number < 1 || *number > 65535) {
        Tell(at(name), where + "<" + std::string(name) + "> " + Shown(*written) +
                           " is out of range: a port is a number from 1 to 65535; " + what);
      } else if (name == "ExternalPort") {
        external = number;
      }
    }
    const auto protocol = text("Protocol");
    // Compared exactly, unlike the open port's Protocol, where case does not count. "tcp" gets the
    // message about capitals, "icmp" the one about a refusal.
    if (protocol && *protocol != "TCP" && *protocol != "UDP") {
      const std::string upper = Upper(*protocol);
      Tell(at("Protocol"),
           where + "<Protocol> " + Shown(*protocol) +
               (upper == "TCP" || upper == "UDP"
                    ? " is sent to the gateway as written; gateways expect TCP or UDP in "
                      "capitals, and some refuse anything else"
                    : " is not TCP or UDP: CfgIGDNAT and ClearIGDNAT refuse the line before "
                      "asking the gateway, and stop at it"));
    }
    // size() counts bytes, so a name with accented letters in UTF-8 reaches the limit sooner than
    // its number of characters suggests.
    if (const auto name = text("Name"); name && name->size() > kMappingDescriptionBytes) {
      Tell(at("Name"), where + "the name is " + std::to_string(name->size()) +
                           " bytes long: gateways keep a mapping's description to " +
                           std::to_string(kMappingDescriptionBytes) +
                           " bytes, and list a longer one cut short or garbled");
    }
    if (external && protocol) {
      // Number and capitals even out the spelling: "+80" with tcp and "80" with TCP both become
      // 80/TCP.
      const std::string identity = std::to_string(*external) + "/" + Upper(*protocol);
      Duplicate(mappings_, identity, line.at, where, "external port " + identity,
                "the gateway keeps one mapping, with the later line's InternalPort and Name");
    }
  }

  void Duplicate(std::map<std::string, FilePosition>& seen, const std::string& identity,
                 FilePosition at, const std::string& where, const std::string& what,
                 const std::string& meaning) {
    // The map keeps the first line of an identity, so a third one points back to the first and not
    // to the second. Callers pass a map of their own kind, so an open port 80/TCP and a mapping of
    // 80/TCP do not clash.
    const auto [first, added] = seen.emplace(identity, at);
    if (added) return;
    Tell(at, where + "a duplicate of the line at " + Position(first->second) + " (" + what +
                 "): " + meaning);
  }

  void CheckStatusFile() {
    const std::string path = FileBesideProgram(folder_, kStatusFileName);
    try {
      // Depth 0, as only the fact that the file loads counts here; the elements are dropped. A
      // missing status file is a finding but does not mark the report unreadable, unlike a missing
      // configuration file.
      if (!LoadPositionedElements(documents_, path, 0)) {
        Tell(path, {},
             "does not exist: CfgFireWall and CfgIGDNAT record nothing, since Portwright never "
             "creates it (examples/Kessamund.xml is one to start from)");
        return;
      }
    } catch (const Failure& failure) {
      report_.unreadable = true;
      Tell(path, WhereNotXmlIn(path, failure),
           "cannot be read: " + failure.description() +
               "; CfgFireWall passes over recording, and CfgIGDNAT fails after adding its "
               "mappings");
      return;
    }
    CheckText(path);
  }

  // The file's text as the component parses it (UTF-16 decoded), nullopt when it cannot be
  // read (its own finding says so).
  std::optional<std::string> TextOf(const std::string& path) const {
    std::optional<std::string> data;
    try {
      // Reads the file again, apart from the load of its elements, to have the text that the
      // offsets of text findings refer to.
      data = documents_.Read(path, kMaxDocumentBytes);
    } catch (const Failure&) {
      return std::nullopt;
    }
    if (!data) return std::nullopt;
    std::string utf8;
    if (DecodeUtf16(*data, utf8)) return utf8;
    return data;
  }

  static FilePosition PositionIn(std::string_view text, std::size_t offset) {
    // The offset must belong to this very text. For a UTF-16 file that is the decoded UTF-8 and
    // not the bytes on disk, so callers pass what TextOf gave them.
    auto [line, column] = LineAndColumn(text, offset);
    // A byte order mark is no character that an editor shows.
    if (line == 1 && column > 1 && text.starts_with("\xEF\xBB\xBF")) --column;
    return {line, column};
  }

  // Where a file that the component refuses stops being XML; the file as a whole when that
  // cannot be told.
  FilePosition WhereNotXmlIn(const std::string& path, const Failure& failure) const {
    if (failure.number() != error::kInvalidData) return {};
    const std::optional<std::string> text = TextOf(path);
    if (!text) return {};
    const std::optional<TextFinding> where = WhereNotXml(*text);
    return where ? PositionIn(*text, where->offset) : FilePosition{};
  }

  // What XML does not allow and the component reads all the same: text outside the root, a
  // bare '&', bytes that are not UTF-8.
  void CheckText(const std::string& path) {
    const std::optional<std::string> text = TextOf(path);
    if (!text) return;
    if (const auto outside = OutsideRootElement(*text)) {
      Tell(path, PositionIn(*text, outside->offset),
           outside->message + "; Portwright passes over it, other XML tools refuse the file");
    }
    for (const TextFinding& finding : LexicalFindings(*text)) {
      Tell(path, PositionIn(*text, finding.offset), finding.message);
    }
  }

  const DocumentFiles& documents_;
  FileSystemFactory& files_;
  std::string folder_;
  std::string path_;
  CheckReport report_;
  std::map<std::string, FilePosition> programs_, ports_, mappings_;
};

}  // namespace

CheckReport CheckConfiguration(const DocumentFiles& documents, FileSystemFactory& files,
                               const std::string& folder) {
  // A fresh Checker for each call, so identities met in an earlier check cannot turn up as
  // duplicates in this one.
  return Checker(documents, files, folder).Run();
}

std::string FindingLine(const CheckFinding& finding) {
  if (finding.at.line == 0) return finding.path + ": " + finding.message;
  return finding.path + ":" + Position(finding.at) + ": " + finding.message;
}

int RunCheck(const DocumentFiles& documents, FileSystemFactory& files, const std::string& folder,
             std::ostream& out) {
  const CheckReport report = CheckConfiguration(documents, files, folder);
  for (const CheckFinding& finding : report.findings) out << FindingLine(finding) << '\n';
  const std::size_t n = report.findings.size();
  // No findings also means that no file was unreadable, because the places that set that mark tell
  // a finding as well.
  if (n == 0) {
    out << "check: no findings in " << FileBesideProgram(folder, kPortConfigFileName) << " and "
        << FileBesideProgram(folder, kStatusFileName) << '\n';
    return kExitSuccess;
  }
  out << "check: " << n << (n == 1 ? " finding" : " findings") << '\n';
  // An unreadable file outranks the other findings, however many there are.
  return report.unreadable ? kExitEscapedFailure : kExitReportedError;
}

}  // namespace portwright
