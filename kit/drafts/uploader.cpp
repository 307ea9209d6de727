/*
 * Drives uploads to the service: a recording is created, each file is sent in chunks by
 * uploadFile, and the recording is completed. uploadFile probes the slot with HEAD for a starting
 * offset, then PATCHes chunks read with pread. It sorts each reply into one of four outcomes:
 * advance, jump to the service's offset, retry after a back-off and re-probe, or throw an
 * APIError. submit works on a copy of the draft and saves it after creation and after each
 * finished file, so a later call resumes. The live calls keep their state in the LiveUploadState
 * that startLive returns.
 */
#include "kit/drafts/uploader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {
namespace {

bool isSuccess(std::int64_t status) { return status >= 200 && status <= 299; }

// A reply offset that may become a file position: never below 0 and never past the total.
bool usable(const std::optional<std::int64_t>& offset, std::int64_t total) {
  return offset && *offset >= 0 && *offset <= total;
}

bool contains(const std::vector<std::string>& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// Up to `count` bytes of the file from `offset`; fewer only where the file ends. Fails with
// server(0) when reading fails or nothing is left to read.
Bytes readChunk(int fd, std::int64_t offset, std::int64_t count) {
  Bytes chunk;
  try {
    // A count too large to allocate is reported like a read failure, so callers see only APIError
    // from here.
    chunk.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw APIError::server(0);
  } catch (const std::length_error&) {
    throw APIError::server(0);
  }
  std::size_t got = 0;
  while (got < chunk.size()) {
    ssize_t n = ::pread(fd, chunk.data() + got, chunk.size() - got,
                        static_cast<off_t>(offset) + static_cast<off_t>(got));
    // A read interrupted by a signal is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw APIError::server(0);
    // End of file: the chunk is shortened to what was read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Nothing read at all means the offset is at or past the file's end. For example, a total of 13
  // for a 10-byte file fails here at offset 10.
  if (got == 0) throw APIError::server(0);
  chunk.resize(got);
  return chunk;
}

}  // namespace

const std::set<std::int64_t>& Uploader::retryableStatuses() {
  static const std::set<std::int64_t> statuses = {0, 408, 425, 429, 500, 502, 503, 504};
  return statuses;
}

std::int64_t Uploader::fileSize(const std::filesystem::path& file) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file, error);
  // A size that cannot be read, or that does not fit in int64, is reported as 0.
  if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) return 0;
  return static_cast<std::int64_t>(size);
}

void Uploader::saveDraft(const Draft& draft) const {
  // The upload goes on without the mark; a later submit then resumes from an earlier step and
  // the slot's probe skips what the service already holds.
  try {
    drafts.save(draft);
  } catch (...) {
  }
}

std::optional<std::int64_t> Uploader::probeOffset(const std::string& url,
                                                  std::int64_t total) const {
  APIClient::ChunkReply reply = api.uploadChunk("HEAD", url, std::nullopt, std::nullopt);
  // A 404 means the slot is gone and is thrown so that submit can start over. Any other failed
  // probe just yields no offset.
  if (reply.status == 404) throw APIError::server(404);
  if (isSuccess(reply.status) && usable(reply.offset, total)) return reply.offset;
  return std::nullopt;
}

void Uploader::uploadFile(const std::filesystem::path& file, const UploadSlot& slot,
                          std::int64_t total, const Progress& progress) const {
  platform::UniqueFd fd = platform::openInputFile(file, platform::FinalLink::follow);
  if (!fd) throw APIError::server(0);
  // A granted chunk size of 0 or below becomes 1, so every PATCH carries at least one byte.
  const std::int64_t chunkSize = std::max<std::int64_t>(slot.chunkBytes, 1);
  auto report = [&](std::int64_t held) {
    if (progress) progress(held, total);
  };

  std::int64_t offset = probeOffset(slot.url, total).value_or(0);
  report(offset);
  int attempts = 0;
  // Only a chunk that takes the upload past everything the service held before earns a fresh
  // set of retries, so replies that move the upload back and forth cannot loop for ever.
  std::int64_t highest = offset;

  // Sleeps backoffDelays[attempts] (1, 2, 4, 8 then 16 s), re-probes and, on a usable offset,
  // moves there. Once maxRetries (5) retries are spent, the next call throws: offline for status
  // 0, otherwise server(status). So a 2xx that never advances ends as server of that 2xx status.
  auto retry = [&](std::int64_t status) {
    if (attempts >= maxRetries) {
      throw status == 0 ? APIError::offline() : APIError::server(status);
    }
    sleep(backoffDelays[static_cast<std::size_t>(attempts)]);
    APIClient::ChunkReply probe = api.uploadChunk("HEAD", slot.url, std::nullopt, std::nullopt);
    if (probe.status == 404) throw APIError::server(404);
    if (isSuccess(probe.status) && usable(probe.offset, total)) offset = *probe.offset;
    ++attempts;
  };

  while (offset < total) {
    // Never more than the bytes left to the total, so a total below the file size stops there.
    Bytes chunk = readChunk(fd.get(), offset, std::min(total - offset, chunkSize));
    const auto sent = static_cast<std::int64_t>(chunk.size());
    APIClient::ChunkReply reply = api.uploadChunk("PATCH", slot.url, offset, std::move(chunk));
    const std::int64_t status = reply.status;
    const std::optional<std::string>& detail = reply.detail;

    if (isSuccess(status)) {
      // An unusable reply offset falls back to counting the bytes sent. Sending 4 bytes from 0
      // with a reply offset of 11 and a total of 10 moves to 4.
      std::int64_t next = usable(reply.offset, total) ? *reply.offset : offset + sent;
      report(next);
      bool forward = next > offset;
      offset = next;
      if (forward) {
        if (next > highest) {
          highest = next;
          attempts = 0;
        }
      } else {
        // Accepted, yet the service holds no more than before: spend a retry on it.
        retry(status);
      }
      continue;
    }
    // The service no longer takes chunks for this slot, so the upload ends without error.
    if (status == 409 && detail == "not_uploading") return;
    // Only a usable offset that differs from ours counts as a jump. A missing, out-of-range or
    // equal one falls through to the retry below.
    if (status == 409 && detail == "offset_mismatch" && usable(reply.offset, total) &&
        *reply.offset != offset) {
      report(*reply.offset);
      bool forward = *reply.offset > offset;
      offset = *reply.offset;
      // A move back costs a retry; a move forward is free, as it cannot repeat without end.
      if (!forward && offset < total) retry(status);
      continue;
    }
    // These checks run in this order, so a storage_full detail wins over a retryable status such
    // as 500. Details are matched case-sensitively.
    if (status == 404) throw APIError::server(404);
    if (detail == "storage_full") throw APIError::storageFull();
    if (status == 507 || detail == "workspace_storage_full") throw APIError::workspaceFull();
    if (status == 403 && detail == "account_suspended") throw APIError::suspended();
    if (retryableStatuses().count(status) != 0 || detail == "upload_busy" ||
        detail == "offset_mismatch") {
      retry(status);
      continue;
    }
    // Any other status, redirects included, ends the upload.
    throw APIError::server(status);
  }
}

std::string Uploader::submit(const Draft& draft, const std::filesystem::path& file,
                             const FinalFile& final,
                             const std::optional<std::filesystem::path>& logs,
                             const UploadForm& form, bool trimOnServer, const Created& created,
                             const Progress& progress) const {
  const std::string& role = final.role();
  // Both would be announced under the one name "logs", and one of them would never arrive.
  if (logs && role == "logs") throw APIError::server(0);
  // Measured once, before any attempt, and used both to announce the logs and as their upload
  // total.
  const std::optional<std::int64_t> logsSize =
      logs ? std::optional<std::int64_t>(fileSize(*logs)) : std::nullopt;
  // The copy carries the upload state across attempts and is what gets saved; the caller's draft
  // is never changed.
  Draft copy = draft;
  bool restarted = false;

  for (;;) {
    try {
      UploadState state;
      if (!copy.upload) {
        NewRecording recording;
        recording.workspace = form.workspaceId;
        recording.kind = role == "image" ? "screenshot" : "video";
        recording.title = form.title;
        recording.description = form.description;
        recording.folder = form.folderId;
        recording.visibility = form.visibility;
        recording.pageTitle = copy.sourceName;
        // Durations above durationCapMs are announced as the cap.
        if (final.durationMs()) recording.durationMs = std::min(*final.durationMs(), durationCapMs);
        recording.files[role] = NewRecording::File{final.contentType(), final.bytes()};
        if (logs) recording.files["logs"] = NewRecording::File{"application/gzip", logsSize};
        CreatedRecording reply = api.createRecording(recording);
        state.recordingId = reply.id();
        state.shareURL = reply.shareUrl().text();
        state.uploads = reply.uploads();
        state.form = form;
        copy.upload = state;
        // Saved before any bytes go out, so a failed upload later resumes with the same recording
        // and slots.
        saveDraft(copy);
      } else {
        state = *copy.upload;
      }
      // Runs on every pass, so after a restart it is called again with the new link.
      if (created) created(state.shareURL);

      if (!contains(state.done, role)) {
        auto slot = state.uploads.find(role);
        if (slot == state.uploads.end()) throw APIError::server(0);
        uploadFile(file, slot->second, final.bytes(), progress);
        // Recorded in the copy, which is what saveDraft persists; state stays the snapshot taken
        // at the start of this pass.
        copy.upload->done.push_back(role);
        saveDraft(copy);
      }
      if (logs && !contains(state.done, "logs")) {
        // Without a granted logs slot, the bundle is skipped silently.
        if (auto slot = state.uploads.find("logs"); slot != state.uploads.end()) {
          uploadFile(*logs, slot->second, *logsSize, nullptr);
          copy.upload->done.push_back("logs");
          saveDraft(copy);
        }
      }

      std::optional<CompleteDetails> details;
      // An empty cut list counts as no edits.
      bool hasEdits = form.trim || (form.cuts && !form.cuts->empty());
      if (trimOnServer && hasEdits) {
        details.emplace(final.bytes(), logsSize, false, final.durationMs().value_or(0), form);
      }
      api.complete(state.recordingId, details);
      return state.shareURL;
    } catch (const APIError& error) {
      // The service has lost the upload: begin again once with a new recording.
      if (error == APIError::server(404) && !restarted) {
        restarted = true;
        // Dropping the state makes the next pass create a new recording. The restarted flag limits
        // this to one restart, so a second 404 is thrown.
        copy.upload.reset();
        saveDraft(copy);
        continue;
      }
      throw;
    }
  }
}

std::string Uploader::submit(const Draft& draft, const std::filesystem::path& file,
                             const FinalVideo& final, const UploadForm& form,
                             const Progress& progress) const {
  return submit(draft, file, FinalFile::video(final), std::nullopt, form, false, nullptr, progress);
}

LiveUploadState Uploader::startLive(const std::string& workspaceId,
                                    const std::string& pageTitle) const {
  NewRecording recording;
  recording.workspace = workspaceId;
  recording.kind = "video";
  recording.pageTitle = pageTitle;
  // Sizes are unknown while recording, so both files are announced without one.
  recording.files["video"] = NewRecording::File{"video/mp4", std::nullopt};
  recording.files["logs"] = NewRecording::File{"application/gzip", std::nullopt};
  recording.streaming = true;
  CreatedRecording reply = api.createRecording(recording);
  auto video = reply.uploads().find("video");
  if (video == reply.uploads().end()) throw APIError::server(0);
  LiveUploadState state;
  state.recordingId = reply.id();
  state.shareURL = reply.shareUrl().text();
  state.upload = video->second;
  // A missing logs slot is tolerated; state.logs then stays empty.
  if (auto logs = reply.uploads().find("logs"); logs != reply.uploads().end()) {
    state.logs = logs->second;
  }
  state.workspaceId = workspaceId;
  return state;
}

void Uploader::sendLive(const std::filesystem::path& file, const LiveUploadState& state,
                        std::int64_t upTo, const Progress& progress) const {
  // Each call probes first, so repeated calls continue from the service's offset.
  uploadFile(file, state.upload, upTo, progress);
}

std::string Uploader::finishLive(const std::filesystem::path& file, const LiveUploadState& state,
                                 const std::optional<std::filesystem::path>& logs,
                                 std::int64_t durationMs, const UploadForm& form,
                                 const Progress& progress) const {
  const std::int64_t size = fileSize(file);
  uploadFile(file, state.upload, size, progress);
  std::optional<CompleteDetails> details;
  if (logs && state.logs) {
    const std::int64_t logsSize = fileSize(*logs);
    uploadFile(*logs, *state.logs, logsSize, nullptr);
    // The logs went up, so the details report their size and do not drop them.
    details.emplace(size, logsSize, false, durationMs, form);
  } else {
    // The service was told to expect logs; say they will not come.
    details.emplace(size, std::nullopt, state.logs.has_value(), durationMs, form);
  }
  api.complete(state.recordingId, details);
  return state.shareURL;
}

}  // namespace orvex
