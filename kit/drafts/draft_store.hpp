#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/drafts/draft.hpp"
#include "platform/uuid.hpp"

namespace orvex {

// Keeps drafts on disk, one folder per draft under `root`, named by the draft's upper-case UUID
// and holding its "draft.json" and media files. The store holds no cache, lock or open file:
// every operation goes to the file system afresh, so two writers of one draft race and the
// later whole-file write wins. Only "draft.json" is written here; the other files are written
// by their producers, and the store names them, tests whether they exist and deletes them with
// their folder. Draft folders are created 0700 and "draft.json" is written 0600, since the
// upload URLs inside it grant access by themselves.
//
// File errors are thrown as std::filesystem::filesystem_error; a draft that cannot be encoded or
// a "draft.json" that does not decode as DraftCodingError.
struct DraftStore {
  // The folder that holds one sub-folder per draft; created by `create`, not by the store.
  std::filesystem::path root;

  // "draft.json" is read only when it is a regular file of at most this size, never through a
  // symbolic link; any other one counts as unreadable.
  static constexpr std::uintmax_t maxDraftFileBytes = 16 * 1024 * 1024;

  // The store at "dev.orvex.mac/Drafts" in the user's application-data folder; absent when the
  // user has none (no XDG_DATA_HOME and no home folder).
  static std::optional<DraftStore> standard();

  // Makes a new video or screenshot draft named after `sourceName`, with the current instant, a
  // new random id, a title of the form "<sourceName> — <date and time as the locale writes
  // them>", durationMs 0 and no upload state. Creates the draft's folder (and the root and its
  // missing parents) and writes "draft.json". Throws when the folder cannot be made or the file
  // written; in the latter case the empty folder stays behind and `list` skips it.
  Draft create(const std::string& sourceName, DraftKind kind) const;

  // Writes the draft whole and atomically to the "draft.json" of the folder named by its id.
  // Does not create the folder: saving a deleted draft throws. On any failure the previous file
  // stays as it was.
  void save(const Draft& draft) const;

  // Every draft that reads back, newest `createdAt` first; drafts with the same instant keep the
  // order of the folder listing. Entries that are not folders, folders without a readable
  // "draft.json", files that do not decode, and files whose `id` is not their folder's name (a
  // copied folder, which would make deletes and renames reach another draft's folder) are
  // skipped silently. An empty list when the root does not exist; throws only when the root
  // exists but cannot be listed.
  std::vector<Draft> list() const;

  // Replaces the title in the stored "draft.json" of draft `id`, keeping every other field as
  // stored (so an upload state written after the caller read the draft survives), and writes the
  // file back. Throws when the file cannot be read or written, does not decode, or names another
  // draft than its folder.
  void rename(const platform::Uuid& id, const std::string& title) const;

  // Removes the folder of draft `id` with everything in it. Throws (no such file or directory)
  // when the draft has no folder.
  void deleteDraft(const platform::Uuid& id) const;

  // Removes, in list order, every listed draft that is unfinished: a video draft whose
  // durationMs is 0 and a screenshot draft whose "capture.png" does not exist. Returns how many
  // were removed. The first failing removal is thrown at once; drafts after it stay and those
  // before it stay removed.
  std::int64_t removeUnfinished() const;

  // Removes the folder of every listed draft, in list order, stopping at the first failure,
  // which is thrown. Entries that `list` skips and the root itself stay.
  void deleteAll() const;

  // `root`/<upper-case id>/`fileName`.
  std::filesystem::path fileURL(const platform::Uuid& id, std::string_view fileName) const;
  // The recorded video: "capture.mp4".
  std::filesystem::path captureURL(const platform::Uuid& id) const;
  // The captured screenshot: "capture.png".
  std::filesystem::path imageURL(const platform::Uuid& id) const;
  // The exported video: "final.mp4".
  std::filesystem::path finalURL(const platform::Uuid& id) const;
  // "final." followed by `fileExtension` exactly as given (no dot added or removed).
  std::filesystem::path finalImageURL(const platform::Uuid& id,
                                      std::string_view fileExtension) const;
  // "thumbnail.jpg".
  std::filesystem::path thumbnailURL(const platform::Uuid& id) const;
  // The gzip-compressed log bundle: "logs.json.gz".
  std::filesystem::path logsURL(const platform::Uuid& id) const;
  // "draft.json".
  std::filesystem::path draftFileURL(const platform::Uuid& id) const;

  // Existence checks below count any entry at the path, whatever its type.
  // `logsURL` when something exists there, else absent.
  std::optional<std::filesystem::path> logs(const platform::Uuid& id) const;
  // "final.png" when it exists, else "final.jpg" when it exists, else absent.
  std::optional<std::filesystem::path> existingFinalImage(const platform::Uuid& id) const;
  // The capture the draft was made from: `imageURL` for a screenshot, `captureURL` for a video,
  // whether or not it exists.
  std::filesystem::path sourceURL(const Draft& draft) const;
  // The file to upload: for a screenshot `existingFinalImage`; for a video `captureURL` when it
  // exists ("final.mp4" is not consulted), else absent.
  std::optional<std::filesystem::path> finalFile(const Draft& draft) const;
};

}  // namespace orvex
