/*
 * Writes the outcome of an operation as a small XML text and reads such a text back. The builders
 * work on the caller's document and discard what it held; the readers parse into a pugixml
 * document of their own and touch nothing shared. Both sides must agree on the root and element
 * names, which the readers spell out again as literals.
 */
#include "xmldoc/result_document.h"

#include <pugixml.hpp>

namespace portwright {
namespace {
constexpr std::string_view kRootPath = "/Quorvel";
}  // namespace

std::string ErrorNumberText(std::int32_t number) {
  return std::to_string(number);
}

std::string SuccessDocument(DorvXml& doc) {
  doc.Clear();
  doc.AddElement(kRootPath, "Result", "OK");
  return doc.GetXml();
}

std::string FailureDocument(DorvXml& doc, std::int32_t number, std::string_view description) {
  doc.Clear();
  doc.AddElement(kRootPath, "Error", ErrorNumberText(number));
  doc.AddElement(kRootPath, "Description", description);
  return doc.GetXml();
}

std::string FailureDocument(DorvXml& doc, const Failure& failure) {
  return FailureDocument(doc, failure.number(), failure.description());
}

bool ReportsError(std::string_view result_text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(result_text.data(), result_text.size())) return false;
  const pugi::xml_node root = doc.document_element();
  return std::string_view(root.name()) == "Quorvel" && root.child("Error");
}

std::optional<ReportedError> ErrorOf(std::string_view result_text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(result_text.data(), result_text.size())) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "Quorvel" || !root.child("Error")) return std::nullopt;
  // A missing Description gives an empty string, because a null pugixml node reads as empty text.
  // Both strings are copied before doc goes out of scope.
  return ReportedError{root.child("Error").text().get(), root.child("Description").text().get()};
}

}  // namespace portwright
