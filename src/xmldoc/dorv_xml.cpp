/*
 * Keeps one pugixml tree and serves path-based reads and writes on it. A path is split into steps
 * of name and index, checked in full, then followed from the root, or from the open record when a
 * value is set by a relative path. Reads stop at a missing element, while setting a value creates
 * what is missing. Lookups leave their last hit per depth in a cache that even const calls change,
 * so code that adds elements or replaces the tree must empty it. Failures are thrown before the
 * tree is changed, except in loading, which falls back to the bare root.
 */
#include "xmldoc/dorv_xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/text.h"
#include "xmldoc/xml_text.h"
#include "xmldoc/xml_text_findings.h"

namespace portwright {
namespace {

// These reach pugixml through data(), so they must stay string literals, which end in a null
// character.
constexpr std::string_view kRootName = "Quorvel";
constexpr std::string_view kRecordName = "Line";

// The name is a view into the caller's path, so a step must not outlive the call that parsed it.
struct Step {
  std::string_view name;
  std::uint32_t index = 0;
};

struct ParsedPath {
  bool absolute = false;
  std::vector<Step> steps;  // for an absolute path, without the root step
};

// Quotes text for a failure message. The limit counts bytes of the input, before XmlSafeText;
// longer text is cut there and marked with "...".
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMax = 200;
  std::string out = "\"";
  out += XmlSafeText(text.substr(0, kMax));
  if (text.size() > kMax) out += "...";
  out += '"';
  return out;
}

Failure BadPath(std::string_view path, std::string_view why) {
  return Failure(error::kInvalidArgument, "Invalid path " + Quoted(path) + ": " + std::string(why));
}

// "Name" or "Name[i]", i in decimal.
Step ParseStep(std::string_view path, std::string_view text) {
  // The caller has refused empty steps, so back() below has a character to read.
  Step step;
  const auto open = text.find('[');
  if (open == std::string_view::npos) {
    step.name = text;
  } else {
    if (text.back() != ']') throw BadPath(path, "an index must end with ']'");
    // The text has a '[' and ends with ']', so the length cannot wrap: "Line[12]" has size 8 and
    // open 4, which gives 8 - 4 - 2 = 2 digits, and "Line[]" gives 0.
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    step.name = text.substr(0, open);
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), step.index, 10);
    // from_chars stops at the first character that is no digit, so the end is compared too: "1x"
    // would otherwise pass as 1. An unsigned target also refuses "-1". 2147483648 fits the 32 bits
    // but fails the last test.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        step.index > static_cast<std::uint32_t>(INT32_MAX)) {
      throw BadPath(path, "the index " + Quoted(digits) + " is not a decimal number 0.." +
                              std::to_string(INT32_MAX));
    }
  }
  if (!IsXmlName(step.name)) throw BadPath(path, Quoted(step.name) + " is not an element name");
  return step;
}

void ParsePath(std::string_view path, std::string_view root_name, ParsedPath& out) {
  out.steps.clear();
  out.absolute = !path.empty() && path.front() == '/';
  std::string_view rest = out.absolute ? path.substr(1) : path;
  if (rest.empty()) {
    if (out.absolute) throw BadPath(path, "no root element named");
    return;  // the base element itself
  }
  bool first = true;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view text = rest.substr(0, slash);
    if (text.empty()) throw BadPath(path, "empty step");
    const Step step = ParseStep(path, text);
    if (first && out.absolute) {
      // The root is checked here and not stored, so the steps start below it for both kinds of
      // path. "/Quorvel[0]" is accepted; another index is not, as a document has one root.
      if (step.name != root_name || step.index != 0) {
        throw BadPath(
            path, "an absolute path must start with the root element /" + std::string(root_name));
      }
    } else {
      out.steps.push_back(step);
    }
    first = false;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
}

bool IsElementNamed(pugi::xml_node node, std::string_view name) {
  // The type is compared as well because other nodes, such as processing instructions, can carry a
  // name.
  return node.type() == pugi::node_element && name == node.name();
}

pugi::xml_node NextNamed(pugi::xml_node node, std::string_view name) {
  for (node = node.next_sibling(); node && !IsElementNamed(node, name);
       node = node.next_sibling()) {
  }
  return node;
}

pugi::xml_node PreviousNamed(pugi::xml_node node, std::string_view name) {
  for (node = node.previous_sibling(); node && !IsElementNamed(node, name);
       node = node.previous_sibling()) {
  }
  return node;
}

pugi::xml_node FirstNamed(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node node = parent.first_child();
  return !node || IsElementNamed(node, name) ? node : NextNamed(node, name);
}

std::int32_t CountNamed(pugi::xml_node parent, std::string_view name) {
  std::int32_t count = 0;
  for (pugi::xml_node n = FirstNamed(parent, name); n; n = NextNamed(n, name)) ++count;
  return count;
}

}  // namespace

// The tree and the handles into it. Open record and slots point at nodes of `doc`, so they are
// valid only as long as those nodes exist.
struct DorvXml::Impl {
  const DocumentFiles* files = &HostDocumentFiles();
  pugi::xml_document doc;
  std::int16_t load_result = 0;
  // A null handle means that no record is open.
  pugi::xml_node open_record;

  // One remembered lookup per path depth: the `index`-th child named `name` of `parent` is
  // `node`. A walk over Name[0..n-1] then steps one sibling per access instead of scanning
  // from the first child; any change to the element tree forgets them all.
  struct Slot {
    pugi::xml_node parent;
    std::string name;
    std::uint32_t index = 0;
    pugi::xml_node node;
  };
  mutable std::vector<Slot> slots;
  mutable ParsedPath parsed;  // reused to spare an allocation per call

  Impl() { Reset(); }

  // Destroying the tree leaves the handles into it dangling, so the open record and the slots are
  // dropped with it. The load result is left alone; Clear sets that.
  void Reset() {
    doc.reset();
    doc.append_child(kRootName.data());
    open_record = pugi::xml_node();
    Forget();
  }

  void Forget() const { slots.clear(); }

  pugi::xml_node Root() const { return doc.document_element(); }

  std::string_view RootName() const { return Root().name(); }

  // The root name comes from the document, so after loading a file with another root, absolute
  // paths must start with that one. The result is the shared member: the next call overwrites it.
  const ParsedPath& Parse(std::string_view path) const {
    ParsePath(path, RootName(), parsed);
    return parsed;
  }

  // The index-th child element named `name` of `parent`, or null.
  pugi::xml_node Child(pugi::xml_node parent, const Step& step, std::size_t depth) const {
    // Resized before the reference is taken, since growing the vector would invalidate it.
    if (slots.size() <= depth) slots.resize(depth + 1);
    Slot& slot = slots[depth];
    pugi::xml_node node;
    // The parent is compared too: the slot for Port under Line[0] must not answer for Port under
    // Line[1].
    if (slot.node && slot.parent == parent && slot.name == step.name) {
      node = slot.node;
      std::uint32_t at = slot.index;
      // Going back, the shorter way is taken. From index 10 to 3 is 7 steps back but 3 from the
      // front, so the walk restarts; from 10 to 6 it is 4 against 6, so it walks back.
      if (step.index < at && at - step.index > step.index) {
        node = FirstNamed(parent, step.name);  // nearer from the front
        at = 0;
      }
      while (node && at < step.index) {
        node = NextNamed(node, step.name);
        ++at;
      }
      while (node && at > step.index) {
        node = PreviousNamed(node, step.name);
        --at;
      }
    } else {
      node = FirstNamed(parent, step.name);
      for (std::uint32_t at = 0; node && at < step.index; ++at) node = NextNamed(node, step.name);
    }
    // A miss leaves the slot as it was, so running past the last element does not lose the place.
    // The name is copied because the step only views the caller's path.
    if (node) {
      slot.parent = parent;
      slot.name.assign(step.name);
      slot.index = step.index;
      slot.node = node;
    }
    return node;
  }

  // Starts at the root even while a record is open, so reads do not follow SetValue's base. A null
  // result means that some step was missing.
  pugi::xml_node Find(std::string_view path) const {
    const ParsedPath& p = Parse(path);
    pugi::xml_node node = Root();
    for (std::size_t i = 0; node && i < p.steps.size(); ++i) node = Child(node, p.steps[i], i);
    return node;
  }

  // Finds or creates the element; a missing Name[i] is created only when it is the next one
  // (i equal to the number of existing Name children), so no unnamed fillers appear.
  pugi::xml_node FindOrCreate(std::string_view path, pugi::xml_node base) {
    // `p` refers to the shared member; nothing below parses another path, so it stays valid to the
    // end.
    const ParsedPath& p = Parse(path);
    pugi::xml_node node = p.absolute ? Root() : base;
    std::size_t i = 0;
    for (; i < p.steps.size(); ++i) {
      const pugi::xml_node child = Child(node, p.steps[i], i);
      if (!child) break;
      node = child;
    }
    if (i == p.steps.size()) return node;
    // Everything is checked before anything is created, so a refused path changes nothing.
    for (std::size_t k = i; k < p.steps.size(); ++k) {
      // Only the first missing step can have siblings already; deeper ones go under new elements,
      // so their index must be 0. With two Line children, "Line[2]/Port" is created, while
      // "Line[3]/Port" and "Line[2]/Port[1]" are refused.
      const std::uint32_t next_free =
          k == i ? static_cast<std::uint32_t>(CountNamed(node, p.steps[k].name)) : 0;
      if (p.steps[k].index != next_free) {
        throw Failure(error::kInvalidArgument,
                      "Cannot create " + Quoted(path) + ": index " +
                          std::to_string(p.steps[k].index) + " of " + Quoted(p.steps[k].name) +
                          " is past the next free index " + std::to_string(next_free));
      }
    }
    for (; i < p.steps.size(); ++i) node = node.append_child(std::string(p.steps[i].name).c_str());
    Forget();
    return node;
  }

  // Replaces the element's own text and keeps its child elements: setting "z" on <A>x<B/>y</A>
  // gives <A>z<B/></A>. No element is added or removed, so the slots remain valid.
  static void SetText(pugi::xml_node node, std::string_view text) {
    for (pugi::xml_node child = node.first_child(); child;) {
      // Fetched before the removal, which destroys the child and its link to the next one.
      pugi::xml_node next = child.next_sibling();
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        node.remove_child(child);
      }
      child = next;
    }
    if (text.empty()) return;
    const std::string safe = XmlSafeText(text);
    pugi::xml_node pcdata = node.first_child()
                                ? node.insert_child_before(pugi::node_pcdata, node.first_child())
                                : node.append_child(pugi::node_pcdata);
    pcdata.set_value(safe.c_str());
  }

  // Joins the direct text and CDATA pieces and skips the text of child elements: <A>1<B>2</B>3</A>
  // gives "13".
  static std::string TextOf(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        text += child.value();
      }
    }
    return text;
  }

  std::string Serialize(bool declaration) const {
    std::string out;
    if (declaration) out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The flag keeps pugixml from adding a default declaration, which would double the one put in
    // front here.
    AppendSerialized(out, doc, pugi::format_indent | pugi::format_no_declaration);
    return out;
  }
};

DorvXml::DorvXml() : impl_(std::make_unique<Impl>()) {}
DorvXml::DorvXml(const DocumentFiles& files) : impl_(std::make_unique<Impl>()) {
  impl_->files = &files;
}
DorvXml::~DorvXml() = default;
// A moved-from instance has no Impl left, so it may only be destroyed or assigned to.
DorvXml::DorvXml(DorvXml&&) noexcept = default;
DorvXml& DorvXml::operator=(DorvXml&&) noexcept = default;

void DorvXml::Clear() {
  impl_->Reset();
  impl_->load_result = 0;
}

void DorvXml::Load(const std::string& path) {
  // Done before reading, so a failure of Read already leaves the bare root and load result 0.
  Clear();
  std::optional<std::string> data = impl_->files->Read(path, kMaxDocumentBytes);
  // A file that is not there is no document: the callers decide what its absence means.
  if (!data) throw Failure(error::kNotFound, "Cannot load " + path + ": there is no such file");

  std::string utf8;
  const bool converted = DecodeUtf16(*data, utf8);
  const std::string& text = converted ? utf8 : *data;
  const pugi::xml_parse_result parsed =
      impl_->doc.load_buffer(text.data(), text.size(), kXmlParseOptions,
                             converted ? pugi::encoding_utf8 : pugi::encoding_auto);
  std::size_t elements = 0;
  for (pugi::xml_node n = impl_->doc.first_child(); parsed && n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++elements;
  }
  std::string problem;
  // A parse that succeeds is still refused unless it has exactly one top-level element, because
  // Root and the paths rely on a single root.
  if (!parsed || elements != 1) {
    // Where the text stops being XML, not where the parser gave up looking (a text file with
    // no XML in it is refused at its end).
    const std::optional<TextFinding> where = WhereNotXml(text);
    const TextFinding finding = where ? *where : TextFinding{0, parsed.description()};
    const auto [line, column] = LineAndColumn(text, finding.offset);
    problem = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
              finding.message;
  }
  if (!problem.empty()) {
    // The refused parse may have left part of a tree, so the bare root is restored before
    // throwing.
    impl_->Reset();
    throw Failure(error::kInvalidData, "Cannot load " + path + ": not well-formed XML, " + problem);
  }
  MakeTreeSafe(impl_->doc);
  impl_->Forget();
  // Set last, so 1 means that all the steps above succeeded.
  impl_->load_result = 1;
}

std::int16_t DorvXml::LoadResult() const {
  return impl_->load_result;
}

std::string DorvXml::RootName() const {
  return impl_->Root().name();
}

// Counts direct children only, and creates nothing when the path is absent.
std::int32_t DorvXml::GetCount(std::string_view path) const {
  const pugi::xml_node node = impl_->Find(path);
  return node ? CountNamed(node, kRecordName) : 0;
}

std::string DorvXml::GetText(std::string_view path) const {
  const pugi::xml_node node = impl_->Find(path);
  return node ? Impl::TextOf(node) : std::string();
}

std::int32_t DorvXml::GetNumber(std::string_view path) const {
  const pugi::xml_node node = impl_->Find(path);
  if (!node) {
    throw Failure(error::kTypeMismatch,
                  "No number at " + Quoted(path) + ": no element there (text \"\")");
  }
  const std::string text = Impl::TextOf(node);
  std::string_view digits = Trim(text);
  // from_chars takes no '+', so one is removed, but only before a digit: "+5" reads as 5, while
  // "+-5" keeps its sign and is refused instead of becoming -5.
  if (digits.size() > 1 && digits.front() == '+' &&
      std::isdigit(static_cast<unsigned char>(digits[1]))) {
    digits.remove_prefix(1);
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // Overflow is reported only when the whole text was a number: "99999999999" overflows, but
  // "99999999999x" stops before the end and falls through to the type mismatch below.
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    throw Failure(error::kOverflow, "The number at " + Quoted(path) + " is out of range: " +
                                        Quoted(text) + " is outside -2147483648..2147483647");
  }
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw Failure(error::kTypeMismatch, "No number at " + Quoted(path) + ": " + Quoted(text) +
                                            " is not a decimal integer");
  }
  return value;
}

void DorvXml::SetValue(std::string_view path, std::string_view text) {
  // An absolute path ignores this base. With a record open, "Port" creates Port in that record;
  // setting it again finds the same element and overwrites its text.
  const pugi::xml_node base = impl_->open_record ? impl_->open_record : impl_->Root();
  Impl::SetText(impl_->FindOrCreate(path, base), text);
}

// Appends even when the parent already has a child of that name, where SetValue would overwrite
// the first one. The name and the parent are both checked before the tree is touched.
void DorvXml::AddElement(std::string_view parent_path, std::string_view name,
                         std::string_view text) {
  if (!IsXmlName(name)) {
    throw Failure(error::kInvalidArgument,
                  "Cannot add element " + Quoted(name) + ": not an element name");
  }
  pugi::xml_node parent = impl_->Find(parent_path);
  if (!parent) {
    throw Failure(error::kNotFound,
                  "Cannot add element " + Quoted(name) + ": no element at " + Quoted(parent_path));
  }
  pugi::xml_node child = parent.append_child(std::string(name).c_str());
  impl_->Forget();
  Impl::SetText(child, text);
}

// The element is appended at once, so a record counts in GetCount("/Quorvel") even if no value is
// ever set in it.
void DorvXml::BeginRecord() {
  // A record still open is closed first: it simply stays the last record.
  impl_->open_record = impl_->Root().append_child(kRecordName.data());
  impl_->Forget();
}

// Only drops the handle; the tree stays the same, so the slots are kept.
void DorvXml::EndRecord() {
  impl_->open_record = pugi::xml_node();
}

// The list goes under the root even while a record is open, and is added, empty, when the other
// instance has no records. Calling it twice with one name gives Name[0] and Name[1].
void DorvXml::AppendRecordList(std::string_view name, const DorvXml& records) {
  if (!IsXmlName(name)) {
    throw Failure(error::kInvalidArgument,
                  "Cannot append record list " + Quoted(name) + ": not an element name");
  }
  // Collected first, so that appending a list to its own instance cannot see its own copies.
  std::vector<pugi::xml_node> lines;
  const pugi::xml_node source = records.impl_->Root();
  for (pugi::xml_node n = FirstNamed(source, kRecordName); n; n = NextNamed(n, kRecordName)) {
    lines.push_back(n);
  }
  pugi::xml_node list = impl_->Root().append_child(std::string(name).c_str());
  // append_copy copies the whole subtree into this document, so the source keeps its records and
  // may be destroyed afterwards.
  for (const pugi::xml_node& line : lines) list.append_copy(line);
  impl_->Forget();
}

std::string DorvXml::GetXml() const {
  return impl_->Serialize(false);
}

std::string DorvXml::GetDocumentXml() const {
  return impl_->Serialize(true);
}

}  // namespace portwright
