// The Ogg page walker: three jobs on one loop that reads a file page by page.
// The check reads every page and reports each fault it finds, writing
// nothing; the checksum repair recomputes every page checksum and corrects
// the wrong ones in place; the header rebuild copies the file page by page into a
// temporary file beside it ("<name>~.tmp", see tempfile.h), rebuilding each
// page that begins a Vorbis comment header so that the header holds exactly
// one comment, the target record, then puts the copy in place of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "record/record.h"
#include "record/report.h"
#include "walker/tempfile.h"

namespace tarnwick {

// How a walk ended. Every error is reported in `rep` where it happened.
enum class WalkEnd {
  kWhole,         // the end of the file was reached
  kContentError,  // the walk stopped at an error in the file's content
  kIoError,       // the file could not be opened or read, or a correction was
                  // not written: the repair has not made the file whole
};

// The checksum repair. Every page's checksum is recomputed and each wrong one
// written back; each such page is reported as one whose data may be damaged,
// unless it overlaps bytes that this run wrote itself (`written`). Every page
// that begins a comment header is noted, in file order: one per link of a
// chained file, with whether its record is `target` already.
struct ByteRange {
  std::int64_t from = 0;
  std::int64_t to = 0;  // just past the range
};
struct CommentLink {
  std::int64_t page_start = 0;
  std::int64_t record_at = -1;  // its one 24-byte comment, lying in this page; -1 when it holds no such record
  bool holds_target = false;    // that record is the target already
  bool has_record() const { return record_at >= 0; }
};
struct Repair {
  WalkEnd end = WalkEnd::kWhole;
  // A page with a wrong checksum that this run did not write, a page the
  // file ends inside, or a broken page structure was found.
  bool damaged = false;
  std::vector<CommentLink> links;
  bool chained() const { return links.size() > 1; }
  bool every_link_has_record() const;
};
Repair repair_checksums(Report& rep, const char* fname, const Record& target, std::span<const ByteRange> written = {});
// What the repair would note, with nothing written: the links, and damage
// found (a wrong checksum is not told). For a run that only tells what it
// would do.
Repair note_links(Report& rep, const char* fname, const Record& target);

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
};
// What a rebuild's walk found of the input besides: a page with a wrong
// checksum (copied as it is), or content it stopped at.
struct RebuildFindings {
  bool damaged = false;
};
enum class CopyResult {
  kWritten,     // the copy is whole, waiting in `out` to be put in place
  kFailed,      // an error in the content, or opening or writing failed: nothing replaced
  kReadFailed,  // the input could not be read: nothing replaced
};
CopyResult rewrite_begin(Report& rep, const char* fname, const Record& target, std::unique_ptr<Rewrite>& out,
                         RebuildFindings* found = nullptr);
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

// Removes the temporary file that a rewrite of `fname` cut short by a kill
// may have left beside it.
void remove_leftover(const char* fname);

}  // namespace tarnwick
