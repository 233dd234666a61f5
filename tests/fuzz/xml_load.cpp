// Load reads only from a path, so the input goes through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"

namespace {

// The path of an in-memory file now holding `size` bytes from `data`.
std::string InMemoryFile(const void* data, std::size_t size) {
  static const int fd = [] {
    const int made = ::memfd_create("fuzz_xml_load", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  if (::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portwright::DorvXml doc;
  try {
    doc.Load(InMemoryFile(data, size));
  } catch (const portwright::Failure&) {
  }
  // GetXml promises well-formed XML, so what it gives must load again.
  const std::string xml = doc.GetXml();
  portwright::DorvXml again;
  try {
    again.Load(InMemoryFile(xml.data(), xml.size()));
  } catch (const portwright::Failure& failure) {
    std::fprintf(stderr, "GetXml gave text that does not load: %s\n%s\n",
                 failure.description().c_str(), xml.c_str());
    std::abort();
  }
  return 0;
}
