#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "kit/drafts/draft.hpp"
#include "kit/drafts/draft_store.hpp"
#include "kit/drafts/final_file.hpp"
#include "kit/drafts/live_upload_state.hpp"
#include "kit/drafts/upload_form.hpp"
#include "kit/drafts/upload_slot.hpp"
#include "kit/recording/finalizer.hpp"
#include "kit/service/api_client.hpp"

namespace orvex {

// Puts recordings on the service: creates them, sends their files in resumable chunks with
// retries, and completes them, for finished drafts and for recordings that upload while they
// are made. A plain value; every operation blocks on the caller's thread, holds no lock, and
// throws APIError only.
struct Uploader {
  // Called with (bytes the service holds, total).
  using Progress = std::function<void(std::int64_t, std::int64_t)>;
  // Called with the recording's share link.
  using Created = std::function<void(const std::string&)>;
  // Waits the given number of seconds between retries; never fails; may be called on any thread.
  using Sleep = std::function<void(double)>;

  // The statuses after which a chunk is sent again: 0 (no HTTP reply), 408, 425, 429, 500, 502,
  // 503 and 504.
  static const std::set<std::int64_t>& retryableStatuses();
  // The wait before the retry made after `attempts` earlier retries in a row.
  static constexpr std::array<double, 5> backoffDelays = {1, 2, 4, 8, 16};
  // Retries in a row; the failure after them ends the upload.
  static constexpr int maxRetries = 5;
  // The longest duration announced when creating a recording (15 minutes).
  static constexpr std::int64_t durationCapMs = 900000;

  APIClient api;
  DraftStore drafts;
  Sleep sleep;

  Uploader(APIClient api, DraftStore drafts, Sleep sleep)
      : api(std::move(api)), drafts(std::move(drafts)), sleep(std::move(sleep)) {}

  // Puts a finished draft on the service and returns its share link. Creates the recording
  // unless the draft already holds an upload state, then sends the main `file` (described by
  // `final`) and the log bundle `logs` (when given and the service granted a "logs" slot), each
  // unless the state marks it done, and completes the recording, with the form's trim and cuts
  // as details when `trimOnServer` asks for them and the form has some. The draft's "draft.json"
  // is saved after creating and after each file, so calling again with the stored draft
  // resumes. When the service answers 404 (it no longer knows the upload), the state is dropped
  // and the whole upload starts over once. `created` is called with the share link each time
  // the upload reaches the files; `progress` with the main file's bytes held and its size.
  // Throws the APIError of the step that failed; `server(0)` when the service granted no slot
  // for the main file or a file cannot be read; `server(0)` at once when `final` has the role
  // "logs" and a log bundle is given as well, since both would be announced under one name.
  std::string submit(const Draft& draft, const std::filesystem::path& file, const FinalFile& final,
                     const std::optional<std::filesystem::path>& logs, const UploadForm& form,
                     bool trimOnServer, const Created& created, const Progress& progress) const;

  // The same for the finalizer's video, without a log bundle, trim or created callback.
  std::string submit(const Draft& draft, const std::filesystem::path& file, const FinalVideo& final,
                     const UploadForm& form, const Progress& progress) const;

  // Creates a streaming recording in `workspaceId` with "video" and "logs" announced, and
  // returns its state; writes nothing to disk. Throws `server(0)` when the service grants no
  // "video" slot.
  LiveUploadState startLive(const std::string& workspaceId, const std::string& pageTitle) const;

  // Sends the first `upTo` bytes of the growing video `file` into the live video slot,
  // resuming from where the service stands; call again as the file grows.
  void sendLive(const std::filesystem::path& file, const LiveUploadState& state, std::int64_t upTo,
                const Progress& progress) const;

  // Sends the rest of the finished video and, when given and a logs slot exists, the log
  // bundle, then completes the recording with details (dropping the announced logs when none
  // will come) and returns the share link.
  std::string finishLive(const std::filesystem::path& file, const LiveUploadState& state,
                         const std::optional<std::filesystem::path>& logs, std::int64_t durationMs,
                         const UploadForm& form, const Progress& progress) const;

 private:
  void uploadFile(const std::filesystem::path& file, const UploadSlot& slot, std::int64_t total,
                  const Progress& progress) const;
  std::optional<std::int64_t> probeOffset(const std::string& url, std::int64_t total) const;
  static std::int64_t fileSize(const std::filesystem::path& file);
  void saveDraft(const Draft& draft) const;
};

}  // namespace orvex
