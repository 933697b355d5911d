// The rebuilt copies of a batch of files put in place together, with one
// sync of each file system before the replaces and one after, and the run's
// journal, where it keeps one, on disk before any file changes.
#pragma once

#include <span>

#include "platform/platform.h"
#include "record/report.h"
#include "walker/journal.h"
#include "walker/page_walker.h"

namespace tarnwick {

// One file of the batch whose copy waits to take its place: its report, its
// copy, and the lock the caller holds on it.
struct WaitingCopy {
  Report* rep = nullptr;
  Rewrite* rewrite = nullptr;
  platform::Fd* input_lock = nullptr;
};

enum class BatchCommit {
  kCommitted,       // each copy was put in place, or its report says why not
  kJournalRefused,  // the journal could not take the batch's entries: nothing changed
};

// Writes the journal's entries (those of the files patched in place too),
// syncs each file system the copies lie on, puts every copy in place and
// syncs again, so that no replace is reported before it is durable. A file
// system that cannot be synced as a whole has each copy, and then each
// folder, synced on its own.
BatchCommit commit_copies(std::span<const WaitingCopy> copies, JournalWriter* journal);

}  // namespace tarnwick
