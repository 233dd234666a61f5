/*
 * Keeps replaced documents in the run's shared `written` map instead of on disk, and answers later
 * reads of the same path from there before turning to the real files.
 */
#include "app/cli/plan/file_recorder.h"

#include <string>
#include <utility>

#include "core/failure.h"

namespace portwright {
namespace {

class RecordingFiles final : public DocumentFiles {
 public:
  explicit RecordingFiles(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {}
  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    const auto it = state_->written.find(path);
    if (it == state_->written.end()) return state_->documents.Read(path, max_bytes);
    return it->second.after;
  }
  void Replace(const std::string& path, std::string_view content) const override {
    PlanSubject subject;
    subject.kind = PlanSubject::Kind::kFile;
    subject.path = path;
    state_->Write(subject, [&] {
      // Checked before the map is touched: a refused replacement leaves no entry, so reads still
      // reach the real file.
      state_->documents.CheckReplace(path);
      auto [it, first] = state_->written.try_emplace(path);
      // `before` is taken at the first replacement of a path only; later ones change `after`
      // alone. When the read fails, `before` stays unset.
      if (first) {
        try {
          it->second.before = state_->documents.Read(path, std::string::npos);
        } catch (const Failure&) {
        }
      }
      it->second.after = std::string(content);
    });
  }
  void CheckReplace(const std::string& path) const override {
    state_->documents.CheckReplace(path);
  }

 private:
  std::shared_ptr<RecordingState> state_;
};

}  // namespace

std::unique_ptr<DocumentFiles> RecordFiles(std::shared_ptr<RecordingState> state) {
  return std::make_unique<RecordingFiles>(std::move(state));
}

}  // namespace portwright
