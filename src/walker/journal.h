// A run's journal, as a file: its head (the run's start stamp and the folder
// its relative names count from) and one entry per file the run changed,
// each framed with its length and checksum. Entries are added as the files'
// changes are made ready and put on disk together, synced, before any of
// those files is changed, so that a journal, of a run going on or of one
// killed at any point, covers every file the run changed. A journal read
// back ends at its last whole entry: what a killed run had not yet synced
// is no entry.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "walker/journal_entry.h"
#include "walker/tempfile.h"

namespace tarnwick {

struct JournalHead {
  std::string stamp;       // the run's start, as the log's stamps give it
  std::string names_from;  // the working folder of the run whose files it names
};

// The journal a run writes. Entries come from every worker; the syncs from
// the one that puts a batch of changes in place.
class JournalWriter {
 public:
  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  // Creates the journal `name` in `dir` where nothing stood (see
  // TempFile::fresh) and writes its head; false, the failure recorded, when
  // that fails. `shown` names it in messages.
  bool open(platform::Folder dir, const std::string& name, const std::string& shown, const JournalHead& head);
  // Adds a file's entry; it is on disk after the next make_durable.
  void add(const JournalEntry& entry);
  // Puts every entry added so far on disk: false when the journal has
  // failed, now or before, and then for the rest of the run.
  bool make_durable();
  // The same in two steps, for a caller that syncs the journal's file system
  // as a whole anyway: the entries written, then, unless that sync covered
  // them (the journal's device, with `synced` true), synced on their own.
  bool write_entries();
  bool entries_on_disk(bool synced);
  // The device the journal lies on.
  std::uint64_t device() const { return device_; }
  // The run is over: an entry left is put on disk, and a journal that holds
  // none is removed. False when the journal failed at any point.
  bool finish();
  bool failed() const;
  // Whether it holds an entry, and so stays.
  bool kept() const;
  // Why it failed.
  platform::Failure failure() const;
  const std::string& shown() const { return shown_; }

 private:
  bool failed_now();

  mutable std::mutex mu_;  // the pending entries and the state
  std::mutex write_mu_;    // one write and sync at a time
  std::optional<TempFile> file_;
  std::string shown_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t device_ = 0;
  std::uint64_t added_ = 0;
  bool unsynced_ = false;  // entries written since the last sync
  bool failed_ = false;
  platform::Failure failure_;
};

enum class JournalReadEnd {
  kRead,        // the head and every whole entry
  kCannotRead,  // the file could not be opened or read (the failure recorded)
  kNotJournal,  // it does not begin as a journal does
};
struct JournalRead {
  JournalReadEnd end = JournalReadEnd::kCannotRead;
  JournalHead head;
  std::vector<JournalEntry> entries;
};
JournalRead read_journal(const std::string& path);

}  // namespace tarnwick
