/*
 * Gives the file tests a private folder on disk and helpers to fill and examine it. A TempFolder
 * makes its folder when constructed and deletes it when destroyed; Write puts exact bytes into it,
 * and ReadAll and Listing show what the tested code left there.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace portwright::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // create_directory fails on a name that exists, so the folder is ours alone.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("pw-xmldoc-" + std::to_string(random()));
      // With an error code, a name already taken or a failed creation does not throw, and the loop
      // tries another number.
      std::error_code code;
      if (std::filesystem::create_directory(candidate, code) && !code) {
        path_ = candidate;
        return;
      }
    }
    // Without a folder no test could run sensibly, so the program ends here.
    std::abort();
  }
  ~TempFolder() {
    std::error_code ignored;
    // Entries can be deleted only from a folder its owner may write and enter, so those rights are
    // restored first. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

  std::string Write(std::string_view name, std::string_view content) const {
    const std::string file = File(name);
    // Binary mode keeps line ends as given on Windows too. The stream closes on return, so the
    // content is written before the caller uses the path.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& file) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the entries of a folder, sorted.
inline std::string Listing(const std::filesystem::path& folder) {
  // The set sorts the names, as directory_iterator gives them in no fixed order.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  std::string out;
  for (const auto& name : names) out += name + ";";
  return out;
}

}  // namespace portwright::testing
