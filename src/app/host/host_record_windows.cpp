#include <shlobj.h>
#include <windows.h>

#include "app/host/host_record.h"
#include "core/failure.h"
#include "core/utf16_windows.h"
#include "gateway/record/record_file.h"

namespace portwright {

// The system's program data folder (C:\ProgramData), as the system names it: the environment
// is the user's to change, the record is the machine's.
std::string HostGatewayRecordPath() {
  PWSTR folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    ::CoTaskMemFree(folder);
    throw Failure(static_cast<std::int32_t>(result),
                  "The program data folder, where the gateway record is kept, is not known");
  }
  std::string path = WideToUtf8(folder);
  ::CoTaskMemFree(folder);
  return path + "\\Portwright\\" + kGatewayRecordFileName;
}

std::unique_ptr<GatewayRecord> OpenHostGatewayRecord() {
  return OpenGatewayRecordFile(HostGatewayRecordPath());
}

}  // namespace portwright
