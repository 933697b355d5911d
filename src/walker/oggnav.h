// The Ogg page walker. Mode 1 recomputes every page checksum and corrects the
// wrong ones in place; mode 2 copies the file page by page into a temporary
// file beside it ("<name>~.tmp", see tempfile.h), rebuilding each page that
// begins a Vorbis comment header so that the header holds exactly one
// comment, the target record, then puts the copy in place of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "record/report.h"
#include "walker/tempfile.h"

namespace tarnwick {

// Results: 0 when the walk reached the end of the file; -1 after an error in
// the file's content, or in mode 2 when the file or the temporary file cannot
// be opened or a write fails; kWalkIoError (-2) when the file could not be
// read, or in mode 1 when it cannot be opened or a checksum correction was not
// written: a repair that did not reach the end of the file has not made it
// whole. Every error is reported in `rep` where it happened.
inline constexpr int kWalkIoError = -2;
int oggnav(Report& rep, const char* fname, int mod);

// Mode 1 with what it met. Every page's checksum is recomputed and each wrong
// one written back; each such page is reported as one whose data may be
// damaged, unless it overlaps bytes that this run wrote itself (`written`).
// Every page that begins a comment header is noted, in file order: one per
// link of a chained file.
struct ByteRange {
  std::int64_t from = 0;
  std::int64_t to = 0;  // just past the range
};
struct CommentLink {
  std::int64_t page_start = 0;
  std::int64_t record_at = -1;  // its one 24-byte comment, lying in this page; -1 when it holds no such record
  bool holds_target = false;    // that record is ogg_corr already
  bool has_record() const { return record_at >= 0; }
};
enum class WalkEnd {
  kWhole,         // the end of the file was reached
  kContentError,  // the walk stopped at an error in the file's content
  kIoError,       // as kWalkIoError: the repair has not made the file whole
};
struct Repair {
  WalkEnd end = WalkEnd::kWhole;
  std::vector<CommentLink> links;
  bool chained() const { return links.size() > 1; }
  bool every_link_has_record() const;
};
Repair repair_checksums(Report& rep, const char* fname, std::span<const ByteRange> written = {});

// Mode 2 in two steps, so that the copies of several files can be put on disk
// together: the walk writes the copy (`rewrite_begin`, same results as
// oggnav), then `rewrite_commit` syncs it (unless `synced`: the caller synced
// the whole file system after writing it) and puts it in place of the input.
// oggnav(fname, 2) is both steps and a sync of the folder after the replace.
// After the replace the temporary name may hold the old content, which goes
// with the Rewrite. The Rewrite holds the file's folder open from the
// copy's creation on: the copy is put in place, removed, and the folder
// synced through it, wherever the folder has been moved meanwhile.
struct Rewrite {
  std::string fname;  // as given, for the messages
  std::string target;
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
int rewrite_begin(Report& rep, const char* fname, std::unique_ptr<Rewrite>& out);
// `input_lock` holds the caller's lock on the input, if any (see
// platform::replace_unchanged).
int rewrite_commit(Report& rep, Rewrite& rw, bool synced, platform::Fd& input_lock);
// The second step for one file alone: its copy synced and put in place, then
// its folder synced.
int rewrite_end(Report& rep, Rewrite& rw, platform::Fd& input_lock);
// The message for a replace whose folder could not be synced afterwards.
void report_folder_sync_failure(Report& rep, const Rewrite& rw);

// Removes the temporary file that a rewrite of `fname` cut short by a kill
// may have left beside it.
void remove_leftover(const char* fname);

}  // namespace tarnwick
