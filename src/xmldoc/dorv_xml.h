#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xmldoc/document_files.h"

namespace portwright {

// The largest file that Load reads.
inline constexpr std::size_t kMaxDocumentBytes = 64u * 1024u * 1024u;

// One XML document whose root is `Quorvel`, read and written by paths.
//
// Paths: absolute ones start at the root ("/Quorvel/FwOpenPort"); relative ones are resolved
// from the root ("FwOpenPort/Line[0]/Port"), or, for SetValue between BeginRecord and
// EndRecord, from the open record. "Name[i]" picks the i-th child of that name, counting
// from 0 in document order; "Name" alone is "Name[0]". No XPath.
//
// Every operation that fails throws Failure. A malformed path (empty step, bad index, a name
// that is no XML name, an absolute path not starting at the root element) is an
// invalid-argument failure in every operation.
//
// Lookups remember where the last Name[i] was found, so walking Line[0..n-1] costs constant
// time per access; an instance is therefore not safe for concurrent use, not even for const
// calls.
class DorvXml {
 public:
  DorvXml();
  // An instance whose Load reads through `files`, which must outlive it.
  explicit DorvXml(const DocumentFiles& files);
  ~DorvXml();
  DorvXml(DorvXml&&) noexcept;
  DorvXml& operator=(DorvXml&&) noexcept;
  DorvXml(const DorvXml&) = delete;
  DorvXml& operator=(const DorvXml&) = delete;

  // The document becomes the bare root `Quorvel`.
  void Clear();
  // Replaces the document with the file's content. A path that names no file is a not-found
  // failure (error::kNotFound), and an unreadable, oversized or malformed file a failure of its
  // own; each names the path, and leaves the bare root with LoadResult 0.
  void Load(const std::string& path);
  // 1 after a successful Load, otherwise 0.
  std::int16_t LoadResult() const;
  // The name of the root element: `Quorvel`, or what a loaded file holds instead.
  std::string RootName() const;
  // Number of `Line` children of the element at the absolute path; 0 when it is absent.
  std::int32_t GetCount(std::string_view path) const;
  // The element's text; the empty text when the path names no element.
  std::string GetText(std::string_view path) const;
  // The element's text as a signed 32-bit decimal (surrounding blanks allowed). Absent
  // element, empty or non-numeric text, or a value out of range: a failure naming the path.
  std::int32_t GetNumber(std::string_view path) const;
  // Sets the element's text, creating every missing element on the path. A missing Name[i]
  // is created only when i is the next free index (the number of Name children there);
  // otherwise it is a failure and nothing is created.
  void SetValue(std::string_view path, std::string_view text);
  // Appends a new child `name` with `text` to the element at the absolute parent path. An
  // absent parent is a not-found failure.
  void AddElement(std::string_view parent_path, std::string_view name, std::string_view text);
  // Opens a new record (a `Line` child of the root) after the last one; SetValue then
  // resolves relative paths from it. A record still open is closed first.
  void BeginRecord();
  // Closes the open record; no effect when none is open.
  void EndRecord();
  // Appends to the root a new element `name` holding copies of the other instance's records
  // (`Line` elements), in order.
  void AppendRecordList(std::string_view name, const DorvXml& records);
  // The document as indented, well-formed UTF-8 XML.
  std::string GetXml() const;
  // GetXml with an XML declaration in front.
  std::string GetDocumentXml() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes document component instances; behind an interface so that "the component cannot be
// created" can be tested. Create throws Failure when it cannot make one.
class DocumentFactory {
 public:
  virtual ~DocumentFactory() = default;
  virtual std::unique_ptr<DorvXml> Create() const = 0;
  // The files that its instances load and that DOM documents made alongside them save.
  virtual const DocumentFiles& Files() const { return HostDocumentFiles(); }
};

// The factory that always makes a real instance, over the host's files unless told otherwise.
class DefaultDocumentFactory final : public DocumentFactory {
 public:
  DefaultDocumentFactory() = default;
  explicit DefaultDocumentFactory(const DocumentFiles& files) : files_(&files) {}
  std::unique_ptr<DorvXml> Create() const override { return std::make_unique<DorvXml>(*files_); }
  const DocumentFiles& Files() const override { return *files_; }

 private:
  const DocumentFiles* files_ = &HostDocumentFiles();
};

}  // namespace portwright
