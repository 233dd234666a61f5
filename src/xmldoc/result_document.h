#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {

inline constexpr std::string_view kNoIgdFound = "No IGD Found!";

// The error number as the documents write it: signed decimal, no grouping.
std::string ErrorNumberText(std::int32_t number);

// Each builds its form on `doc` (Clear first, so nothing else stays in it) and returns the
// text of GetXml. Failures of the component pass to the caller.
std::string SuccessDocument(DorvXml& doc);
std::string FailureDocument(DorvXml& doc, std::int32_t number, std::string_view description);
std::string FailureDocument(DorvXml& doc, const Failure& failure);

// True when the text is a result document whose root holds an "Error" element.
bool ReportsError(std::string_view result_text);

// The "Error" and "Description" texts of a failure document; nullopt for any other text.
struct ReportedError {
  std::string error;
  std::string description;
};
std::optional<ReportedError> ErrorOf(std::string_view result_text);

}  // namespace portwright
