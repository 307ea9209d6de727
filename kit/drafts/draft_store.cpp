/*
 * Implements the on-disk draft store, with one folder per draft at root/<id> holding its
 * "draft.json". `create`, `save` and `rename` all go through `writeDraft`, which encodes the draft
 * and then writes the file atomically with mode 0600. `list` reads each folder's "draft.json` with
 * a size limit, refusing a final symbolic link. It keeps only drafts that decode and whose id
 * matches the folder name. `removeUnfinished` and `deleteAll` work from `list`'s result, so they
 * touch only drafts that `list` accepts.
 */
#include "kit/drafts/draft_store.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/files.hpp"
#include "platform/locale_date.hpp"
#include "platform/paths.hpp"

namespace orvex {
namespace fs = std::filesystem;

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// This uses the error_code overload, so an error while checking counts as "does not exist" instead
// of throwing.
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string readWholeFile(const fs::path& path) {
  auto bytes =
      platform::readInputFile(path, DraftStore::maxDraftFileBytes, platform::FinalLink::refuse);
  if (!bytes) {
    // readInputFile answers only absent; find the reason again for the error the caller sees.
    std::error_code error;
    // `status` follows links. If it fails, its own error is reported, for example "no such file".
    // If it succeeds, a directory reports is_a_directory and anything else reports io_error.
    fs::file_status status = fs::status(path, error);
    if (!error) {
      error = std::make_error_code(fs::is_directory(status) ? std::errc::is_a_directory
                                                            : std::errc::io_error);
    }
    throw fs::filesystem_error("cannot read", path, error);
  }
  return std::string(bytes->begin(), bytes->end());
}

void writeDraft(const fs::path& file, const Draft& draft) {
  // Encoding comes before writing, so an encoding error leaves the previous file untouched.
  std::string text = encodeDraft(draft);
  platform::writeFileAtomically(
      file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, fileMode);
}

// Without an error_code, `remove_all` throws filesystem_error on failure.
void removeFolder(const fs::path& folder) { fs::remove_all(folder); }

}  // namespace

std::optional<DraftStore> DraftStore::standard() {
  auto support = platform::applicationSupportDirectory();
  if (!support) return std::nullopt;
  return DraftStore{*support / "dev.orvex.mac" / "Drafts"};
}

Draft DraftStore::create(const std::string& sourceName, DraftKind kind) const {
  // For example, a clock reading of 978307260.5 Unix seconds gives a `createdAt` of 60.5.
  const double unixSeconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Draft draft;
  draft.id = platform::Uuid::random();
  draft.createdAt = unixSeconds - referenceDateUnixSeconds;
  draft.kind = kind;
  draft.title = sourceName + " \u2014 " + platform::abbreviatedDateShortTime(unixSeconds);
  draft.sourceName = sourceName;
  draft.durationMs = 0;
  // The folder must exist before the atomic write into it.
  platform::createDirectories(root / draft.id.string(), folderMode);
  writeDraft(draftFileURL(draft.id), draft);
  return draft;
}

void DraftStore::save(const Draft& draft) const { writeDraft(draftFileURL(draft.id), draft); }

std::vector<Draft> DraftStore::list() const {
  std::error_code error;
  // `symlink_status` counts a root that is a link as existing even when its target is gone;
  // `directory_iterator` then throws. A missing root gives an empty list, and any other error
  // throws.
  if (!fs::exists(fs::symlink_status(root, error))) {
    if (error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("cannot look at", root, error);
    }
    return {};
  }
  std::vector<Draft> drafts;
  // An entry that is not a folder has no readable "draft.json" under it, so the read below fails
  // and the entry is skipped.
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    auto bytes = platform::readInputFile(entry.path() / "draft.json", maxDraftFileBytes,
                                         platform::FinalLink::refuse);
    if (!bytes) continue;
    auto draft =
        decodeDraft(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Folder names are compared byte for byte with the upper-case id text, so a folder named in
    // lower case is skipped.
    if (!draft || entry.path().filename() != draft->id.string()) continue;
    drafts.push_back(std::move(*draft));
  }
  // The sort is stable and descending, so ties keep the directory's order.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const Draft& a, const Draft& b) { return a.createdAt > b.createdAt; });
  return drafts;
}

void DraftStore::rename(const platform::Uuid& id, const std::string& title) const {
  const fs::path file = draftFileURL(id);
  // The draft is read from disk rather than taken from the caller, so every field except the title
  // is written back exactly as stored.
  Draft draft = decodeDraftOrThrow(readWholeFile(file));
  if (draft.id != id) {
    // Writing to the folder the file names would overwrite another draft.
    throw DraftCodingError(DraftCodingError::Kind::decoding,
                           "draft.json: \"id\" does not name the draft's own folder");
  }
  draft.title = title;
  writeDraft(file, draft);
}

void DraftStore::deleteDraft(const platform::Uuid& id) const {
  const fs::path folder = root / id.string();
  std::error_code error;
  // `symlink_status` counts a dangling link as a draft folder, which is then removed.
  if (!fs::exists(fs::symlink_status(folder, error))) {
    throw fs::filesystem_error(
        "no such draft", folder,
        error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  removeFolder(folder);
}

std::int64_t DraftStore::removeUnfinished() const {
  std::int64_t removed = 0;
  for (const Draft& draft : list()) {
    // A screenshot is finished when "capture.png" exists, and a video when its duration is
    // non-zero.
    const bool unfinished = draft.kind == DraftKind::screenshot ? !entryExists(imageURL(draft.id))
                                                                : draft.durationMs == 0;
    if (!unfinished) continue;
    removeFolder(root / draft.id.string());
    ++removed;
  }
  return removed;
}

void DraftStore::deleteAll() const {
  // Only listed drafts are removed; skipped entries stay.
  for (const Draft& draft : list()) removeFolder(root / draft.id.string());
}

fs::path DraftStore::fileURL(const platform::Uuid& id, std::string_view fileName) const {
  return root / id.string() / fileName;
}

fs::path DraftStore::captureURL(const platform::Uuid& id) const {
  return fileURL(id, "capture.mp4");
}

fs::path DraftStore::imageURL(const platform::Uuid& id) const { return fileURL(id, "capture.png"); }

fs::path DraftStore::finalURL(const platform::Uuid& id) const { return fileURL(id, "final.mp4"); }

fs::path DraftStore::finalImageURL(const platform::Uuid& id, std::string_view fileExtension) const {
  return fileURL(id, "final." + std::string(fileExtension));
}

fs::path DraftStore::thumbnailURL(const platform::Uuid& id) const {
  return fileURL(id, "thumbnail.jpg");
}

fs::path DraftStore::logsURL(const platform::Uuid& id) const { return fileURL(id, "logs.json.gz"); }

fs::path DraftStore::draftFileURL(const platform::Uuid& id) const {
  return fileURL(id, "draft.json");
}

std::optional<fs::path> DraftStore::logs(const platform::Uuid& id) const {
  fs::path path = logsURL(id);
  if (!entryExists(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> DraftStore::existingFinalImage(const platform::Uuid& id) const {
  // "png" is tried first, so when both files exist "final.png" is returned.
  for (std::string_view extension : {"png", "jpg"}) {
    fs::path path = finalImageURL(id, extension);
    if (entryExists(path)) return path;
  }
  return std::nullopt;
}

fs::path DraftStore::sourceURL(const Draft& draft) const {
  return draft.kind == DraftKind::screenshot ? imageURL(draft.id) : captureURL(draft.id);
}

std::optional<fs::path> DraftStore::finalFile(const Draft& draft) const {
  if (draft.kind == DraftKind::screenshot) return existingFinalImage(draft.id);
  fs::path capture = captureURL(draft.id);
  // "final.mp4" is never consulted here; only the capture counts.
  if (!entryExists(capture)) return std::nullopt;
  return capture;
}

}  // namespace orvex
