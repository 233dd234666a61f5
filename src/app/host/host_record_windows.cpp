#include <shlobj.h>
#include <windows.h>

#include "app/host/host_record.h"
#include "core/failure.h"
#include "core/machine_folder.h"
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

// Whoever runs first could otherwise make the folder, or a junction in its place, and the keep
// task (SYSTEM) and elevated runs would then write wherever it leads.
std::unique_ptr<GatewayRecord> OpenHostGatewayRecord() {
  const std::string path = HostGatewayRecordPath();
  const std::string folder = path.substr(0, path.find_last_of('\\'));
  return OpenGatewayRecordFile(path, [folder](bool make) {
    CheckMachineFolder(*CreateSystemMachineFolders(), folder, make, "the gateway record");
  });
}

}  // namespace portwright
