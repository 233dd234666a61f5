// Load reads only from a path, so the input goes through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"

namespace {

int MemoryFile() {
  static const int fd = [] {
    const int made = ::memfd_create("fuzz_xml_load", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile();
  if (::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  portwright::DorvXml doc;
  try {
    doc.Load("/proc/self/fd/" + std::to_string(fd));
  } catch (const portwright::Failure&) {
  }
  (void)doc.GetXml();
  return 0;
}
