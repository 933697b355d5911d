// The Ogg page walker: jobs on one loop that reads a file page by page. The
// check reads every page and reports each fault it finds, writing nothing;
// the survey reads every page and notes what a correction needs to know; the
// in-place patch writes each link's record with its page's checksum; the
// header rebuild copies the file page by page into a temporary file beside
// it ("<name>~.tmp", see tempfile.h), laying out each link's Vorbis comment
// header anew so that it holds exactly one comment, the target record, and
// renumbering the link's later pages to follow, then puts the copy in place
// of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"
#include "walker/survey.h"
#include "walker/tempfile.h"

namespace tarnwick {

// `like` gives the report's settings (log, terminal) to `told`. `journal`,
// when given, notes every page for the run's journal, as the in-place patch
// of `target` would leave it.
class JournalNotes;
Survey survey_pages(const Report& like, const char* fname, const Record& target, JournalNotes* journal = nullptr);

// The in-place patch of every link the survey found: each link's record
// written together with its page's checksum, in one write per link, the
// first link last, so that a run cut short is finished by the next. A link
// that holds the target under a right checksum is not written. Stops at the
// first write that fails; its failure is then in `failure`.
struct Patching {
  bool written = false;                 // every link holds the target now, as far as the writes tell
  std::vector<std::int64_t> corrected;  // pages whose wrong checksum the writes made right
  std::optional<platform::Failure> failure;
};
Patching patch_links(Report& rep, const char* fname, const std::vector<CommentLink>& links, const Record& target);

// Whether the file now under `fname` holds, at each of `records`, exactly
// the record `target`, under the right checksum of every page it lies in (a
// record that runs on past its page's end goes on at the start of the next
// page's body): a fresh look, with its own open, after a correction. A call
// that failed on the way leaves its failure in `failed`, when given.
bool links_hold(const char* fname, std::span<const RecordSpot> records, const Record& target,
                std::optional<platform::Failure>* failed = nullptr);

// The check: every page read, its checksum recomputed, and each fault found
// reported in `rep`, one line each: a wrong checksum, a file that ends
// inside a page, a broken page structure (where the walk stops). Nothing is
// written; the file is opened for reading only.
struct Checked {
  WalkEnd end = WalkEnd::kWhole;
  bool damaged = false;
};
Checked check_pages(Report& rep, const char* fname);

// The header rebuild in two steps, so that the copies of several files can be
// put on disk together: `rewrite_begin` writes the copy, then `rewrite_commit`
// syncs it (unless `synced`: the caller synced the whole file system after
// writing it) and puts it in place of the input; `rewrite_end` is the second
// step for one file alone. After the replace the temporary name may hold the
// old content, which goes with the Rewrite. The Rewrite holds the file's
// folder open from the copy's creation on: the copy is put in place, removed,
// and the folder synced through it, wherever the folder has been moved
// meanwhile.
struct Rewrite {
  std::string fname;        // as given, for the messages
  std::string path;         // the file the copy replaces: a symbolic link followed
  platform::FileInfo info;  // of the input when it was read
  platform::FileInfo copy;  // the copy as written: the file, once it has replaced it
  // The copy is locked from its creation on, so that the file stays locked
  // when the copy takes its place; the caller may keep the lock longer. It is
  // open for reading.
  platform::Fd copy_lock;
  TempFile temp;
  bool replaced = false;
  // The comments the copy no longer holds, 24-byte blocks aside, in file
  // order over every rebuilt header (each link of a chained file).
  std::vector<std::string> removed;
  // Where each link's record lies in the copy.
  std::vector<RecordSpot> records;
};
// The rebuild's walk is a survey too: `found` receives what it noted of the
// input, as survey_pages would, and its lines in `found.told`; `journal`,
// when given, what the run's journal keeps of the change.
enum class CopyResult {
  kWritten,     // the copy is whole, waiting in `out` to be put in place
  kStopped,     // the walk stopped in the content (see `found`): nothing replaced
  kFailed,      // opening or writing failed: nothing replaced
  kReadFailed,  // the input could not be read: nothing replaced
};
CopyResult rewrite_begin(Report& rep, const char* fname, const Record& target, std::unique_ptr<Rewrite>& out,
                         Survey& found, JournalNotes* journal = nullptr);
enum class CommitResult {
  kReplaced,      // the copy stands in the input's place
  kRenameFailed,  // the copy could not take the input's place; the input stays
  kNotWritten,    // the copy could not be synced or closed; the input stays
  kInputChanged,  // another program changed the input meanwhile; it stays
};
// `input_lock` holds the caller's lock on the input, if any (see
// platform::replace_unchanged).
CommitResult rewrite_commit(Report& rep, Rewrite& rw, bool synced, platform::Fd& input_lock);
// The second step for one file alone: its copy synced and put in place, then
// its folder synced.
CommitResult rewrite_end(Report& rep, Rewrite& rw, platform::Fd& input_lock);
// The message for a replace whose folder could not be synced afterwards.
void report_folder_sync_failure(Report& rep, const Rewrite& rw);

// The file a rewrite of `fname` replaces (a symbolic link followed), and its
// temporary file beside it, created as a rebuild creates its copy: none with
// the message written. For the other walks that put a copy in place.
std::string rewrite_target(const char* fname);
std::optional<TempFile> create_copy_beside(Report& rep, const std::string& path);
// A write of such a copy that failed, told as the rebuild tells it; and the
// copy, written whole, given the input's permissions and sent on its way to
// the disk: false with the message when the permissions cannot be set.
void report_copy_write_failure(Report& rep);
bool copy_takes_access(Report& rep, const TempFile& copy, const platform::FileInfo& input, platform::FileInfo& written);

// Removes the temporary file that a rewrite of `fname` cut short by a kill
// may have left beside it.
void remove_leftover(const char* fname);

}  // namespace tarnwick
