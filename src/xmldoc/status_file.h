#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmldoc/dorv_xml.h"

namespace portwright {

// How a writer of the status file treats a failing step of the update.
enum class StatusFailureStyle {
  kPassOver,  // the step has no effect and the next one runs
  kStop,      // the first failure is thrown to the caller; later steps do not run
};

using StatusValue = std::pair<std::string, std::string>;  // element path, value

// Loads the status file, and only when it loaded (LoadResult >= 1) sets each value in order
// and writes the file back through the DOM document. Never creates the file. With kPassOver a
// step that cannot run without an earlier failed one (no instance, nothing loaded) ends the
// update; a text that does not parse is never saved, so the file is never emptied. With
// kPassOver, the description of each failure passed over is added to `passed_over` (when
// given), for the caller to tell.
void UpdateStatusFile(const DocumentFactory& documents, const std::string& path,
                      std::span<const StatusValue> values, StatusFailureStyle style,
                      std::vector<std::string>* passed_over = nullptr);

// An element whose text differs between two texts of a status file: its path from the root
// ("Network/IGDConfig", with "[i]" for the i-th of several of a name), its text before
// (nullopt: it was not there) and after.
struct StatusChange {
  std::string element;
  std::optional<std::string> before;
  std::string after;
};

// The elements without child elements whose text `after` sets differently from `before`
// (nullopt: no file, or one that does not parse), in document order.
std::vector<StatusChange> StatusChanges(const std::optional<std::string>& before,
                                        std::string_view after);

}  // namespace portwright
