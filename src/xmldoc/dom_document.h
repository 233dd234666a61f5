#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xmldoc/document_files.h"

namespace portwright {

// The DOM document that writes result and status files.
class DomDocument {
 public:
  DomDocument();
  // A document whose save writes through `files`, which must outlive it.
  explicit DomDocument(const DocumentFiles& files);
  ~DomDocument();
  DomDocument(const DomDocument&) = delete;
  DomDocument& operator=(const DomDocument&) = delete;

  // Parses the text; returns whether it parsed. A failed parse leaves nothing loaded.
  bool loadXML(std::string_view text);
  // Writes the loaded document to the path, replacing a file atomically (temporary file in
  // the same folder, flushed, renamed). With nothing loaded it is a failure and writes
  // nothing, so an existing file is never replaced by an empty one. Throws Failure naming
  // the path and the cause.
  void save(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace portwright
