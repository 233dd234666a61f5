/*
 * Builds the surroundings the operation tests share. ConfigXml turns line structs into the text of
 * a configuration file, which OperationTest writes into a temporary folder; its Firewall and
 * Gateway contexts are made for that folder over the fakes. The text an operation returns goes to
 * IsSuccessDocument or IsFailureDocument, which parse it through Result and compare it exactly, or
 * to Result itself when a test wants single elements.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "operations/firewall_operations.h"
#include "operations/gateway_operations.h"
#include "support/temp_folder.h"

namespace portwright::testing {

// One line of each section of the port configuration file, as the test writes it.
struct AppLine {
  std::string name, path, scope;
};
// Ports are text, so a test can write one that is empty or no number.
struct PortLine {
  std::string name, port, protocol, scope;
};
// A member left out of the braces becomes an empty element, except the client, which falls back to
// other-host.
struct NatLine {
  std::string name, external_port, protocol, internal_port, internal_client = "other-host";
};

// Writes all three sections even when a list is empty, so an empty section and a missing one stay
// different cases. Values go in unescaped: a name holding an ampersand or an angle bracket would
// change or break the markup.
inline std::string ConfigXml(const std::vector<AppLine>& apps, const std::vector<PortLine>& ports,
                             const std::vector<NatLine>& nat = {}) {
  std::ostringstream xml;
  xml << "<Quorvel>\n<FwAuthorizedApplication>\n";
  for (const AppLine& a : apps) {
    xml << "<Line><Name>" << a.name << "</Name><ProcessImageFileName>" << a.path
        << "</ProcessImageFileName><Scope>" << a.scope << "</Scope></Line>\n";
  }
  xml << "</FwAuthorizedApplication>\n<FwOpenPort>\n";
  for (const PortLine& p : ports) {
    xml << "<Line><Name>" << p.name << "</Name><Port>" << p.port << "</Port><Protocol>"
        << p.protocol << "</Protocol><Scope>" << p.scope << "</Scope></Line>\n";
  }
  xml << "</FwOpenPort>\n<InternetGatewayDeviceNAT>\n";
  for (const NatLine& n : nat) {
    xml << "<Line><Name>" << n.name << "</Name><ExternalPort>" << n.external_port
        << "</ExternalPort><Protocol>" << n.protocol << "</Protocol><InternalClient>"
        << n.internal_client << "</InternalClient><InternalPort>" << n.internal_port
        << "</InternalPort></Line>\n";
  }
  xml << "</InternetGatewayDeviceNAT>\n</Quorvel>\n";
  return xml.str();
}

// A result document as the tests inspect it.
class Result {
 public:
  explicit Result(const std::string& text) : text_(text) {
    // Empty text is not handed to the parser, so parsed() stays false for it.
    parsed_ = !text.empty() && static_cast<bool>(doc_.load_string(text.c_str()));
  }
  bool empty() const { return text_.empty(); }
  bool parsed() const { return parsed_; }
  // The names of the root's children, in order; {"!"} when the root is not Quorvel.
  std::vector<std::string> Children() const {
    // For empty text the root is a null node with an empty name, which gives the "!" answer; a
    // Quorvel root without children gives an empty list instead.
    const pugi::xml_node root = doc_.document_element();
    if (std::string_view(root.name()) != "Quorvel") return {"!"};
    std::vector<std::string> names;
    for (pugi::xml_node n : root.children()) {
      if (n.type() == pugi::node_element) names.emplace_back(n.name());
    }
    return names;
  }
  // The text at a slash-separated path below the root, e.g. "GloballyOpenPorts/Line[1]/Port";
  // "<absent>" when there is no such element.
  std::string Text(const std::string& path) const {
    const pugi::xml_node node = Find(path);
    // An element that is there but holds no text gives the empty string, not the absent marker.
    return node ? node.text().get() : "<absent>";
  }
  // The names of the children of the element at the path.
  std::vector<std::string> ChildrenOf(const std::string& path) const {
    std::vector<std::string> names;
    for (pugi::xml_node n : Find(path).children()) {
      if (n.type() == pugi::node_element) names.emplace_back(n.name());
    }
    return names;
  }
  // How many `Line` children the element at the path has.
  int Lines(const std::string& path) const {
    int n = 0;
    // A path that leads nowhere yields a null node, which has no children, so the count is 0.
    for (pugi::xml_node line : Find(path).children("Line")) {
      (void)line;
      ++n;
    }
    return n;
  }
  bool IsSuccess() const {
    // The whole child list is compared, so an extra element beside Result makes this false.
    return Children() == std::vector<std::string>{"Result"} && Text("Result") == "OK";
  }
  bool IsFailure(std::int32_t number, const std::string& description) const {
    // Order counts as well: Error has to come before Description, and nothing may follow.
    return Children() == std::vector<std::string>{"Error", "Description"} &&
           Text("Error") == std::to_string(number) && Text("Description") == description;
  }
  const std::string& text() const { return text_; }

 private:
  // Goes down one element per path part and returns a null node as soon as a part is missing; an
  // empty path gives the root.
  pugi::xml_node Find(const std::string& path) const {
    pugi::xml_node node = doc_.document_element();
    std::stringstream parts(path);
    std::string part;
    while (node && std::getline(parts, part, '/')) {
      int index = 0;
      const auto bracket = part.find('[');
      if (bracket != std::string::npos) {
        // The index counts from 0 among siblings of the same name. For Line[1], stoi reads 1 and
        // stops at the bracket, the part shrinks to Line, child finds the first Line and one step
        // leads to the second.
        index = std::stoi(part.substr(bracket + 1));
        part.resize(bracket);
      }
      node = node.child(part.c_str());
      while (node && index-- > 0) node = node.next_sibling(part.c_str());
    }
    return node;
  }
  std::string text_;
  pugi::xml_document doc_;
  bool parsed_ = false;
};

inline ::testing::AssertionResult IsFailureDocument(const std::string& text, std::int32_t number,
                                                    const std::string& description) {
  if (Result(text).IsFailure(number, description)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected Error " << number << " \"" << description << "\" alone, got: " << text;
}

inline ::testing::AssertionResult IsSuccessDocument(const std::string& text) {
  if (Result(text).IsSuccess()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected Result OK alone, got: " << text;
}

// The platform in fakes, sharing one call log, and a program folder of its own on disk.
class OperationTest : public ::testing::Test, public fakes::FakePlatform {
 protected:
  FirewallContext Firewall() { return FirewallIn(folder()); }
  // Returned by value, so a test can set a field such as notices on its own context.
  GatewayContext Gateway() { return GatewayIn(folder()); }

  std::string folder() const { return folder_.string(); }
  std::string ConfigPath() const { return (folder_ / "IPPortConfig.xml").string(); }
  std::string StatusPath() const { return (folder_ / "Kessamund.xml").string(); }
  void WriteFile(const std::string& path, const std::string& text) {
    // Replaces an existing file, and binary mode keeps line ends as given. The temporary stream
    // closes at the end of the statement, so the content is written out before an operation reads
    // it.
    std::ofstream(path, std::ios::binary) << text;
  }
  void WriteConfig(const std::string& text) { WriteFile(ConfigPath(), text); }
  void WriteStatus(const std::string& text) { WriteFile(StatusPath(), text); }
  // The status file's content, or "<none>" when there is no file.
  std::string ReadStatus() const {
    std::ifstream in(StatusPath(), std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream text;
    // An empty file gives the empty string, which stays distinct from the marker for no file.
    text << in.rdbuf();
    return text.str();
  }

 private:
  // Has to stay above folder_, which is initialised from it, because members are initialised in
  // the order of their declaration.
  TempFolder temp_{"pw-ops"};
  const std::filesystem::path folder_ = temp_.path();
};

}  // namespace portwright::testing
