#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "firewall/file_system.h"
#include "xmldoc/document_files.h"
#include "xmldoc/element_positions.h"

// `portwright-cli check`: the mistakes in the files beside the program that the operations
// would pass over without a word (a misspelled element is not read, a missing field means
// UDP or the local subnet, a duplicate line lets the last one win, a program that does not
// exist is found out only when clearing), each with its line and column and what it will
// mean. It only tells: the operations keep their own rules.
namespace portwright {

struct CheckFinding {
  std::string path;  // the file
  FilePosition at;   // line 0: the file as a whole
  std::string message;
};

struct CheckReport {
  std::vector<CheckFinding> findings;
  bool unreadable = false;  // a file could not be read (its finding says why)
};

// Checks IPPortConfig.xml and Kessamund.xml in `folder`, read through `documents` as the
// operations read them; `files` tells which program files exist, as ClearFireWall finds them.
CheckReport CheckConfiguration(const DocumentFiles& documents, FileSystemFactory& files,
                               const std::string& folder);

// "PATH:LINE:COLUMN: message", or "PATH: message" for the file as a whole.
std::string FindingLine(const CheckFinding& finding);

// Prints each finding on a line of its own and a last line that sums them up to `out`.
// Returns 0 for no findings, 1 for findings, 2 when a file cannot be read.
int RunCheck(const DocumentFiles& documents, FileSystemFactory& files, const std::string& folder,
             std::ostream& out);

}  // namespace portwright
