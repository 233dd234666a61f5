#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "xmldoc/document_files.h"

namespace portwright {

// Where something starts in a file: 1-based line, and column in characters.
struct FilePosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// One element of a file with where it stands, for messages that point a person there.
struct PositionedElement {
  std::string name;
  FilePosition at;                          // of its '<'
  std::string text;                         // its own character data, as DorvXml's GetText reads it
  std::optional<FilePosition> text_at;      // of its first character data that is not blank
  std::vector<std::string> attributes;      // their names, in order
  std::vector<PositionedElement> children;  // elements only, in document order
};

// The file's root element with the elements under it down to `depth` levels (the root's
// children are level 1; deeper elements are not listed, though their parents' text is read),
// read as DorvXml's Load reads the file (the same encodings, the same size limit). nullopt when
// the path names no file; a file that Load refuses is the same Failure.
std::optional<PositionedElement> LoadPositionedElements(const DocumentFiles& files,
                                                        const std::string& path, std::size_t depth);

}  // namespace portwright
