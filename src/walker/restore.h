// A file put back as a journal entry says it was before a run: from the file
// as the run left it and what the entry keeps. A rebuilt file is put back as
// a rebuild writes a file (a copy beside it, made whole, checked, then put in
// place; see rewrite_commit); records patched in place are written back in
// place, as the patch wrote them. Either is done only when the file holds
// exactly the bytes the run left (its size and SHA-256), and the bytes made
// must have the fingerprint the file had before; a file that holds them
// already is left as it is. Each gives the entry that takes its own change
// back, for the journal of the run that puts files back.
#pragma once

#include <memory>

#include "record/report.h"
#include "walker/journal_entry.h"
#include "walker/page_walker.h"

namespace tarnwick {

enum class Restored {
  kReady,       // kCopied: the copy is whole, waiting in `out`; kInPlace: written and read back (or, dry, would be)
  kAlready,     // the file holds the bytes it had before the run: nothing to do
  kChanged,     // the file holds other bytes than the run left: left as it is
  kEntryWrong,  // the entry does not make the bytes the file had: left as it is
  kFailed,      // the file could not be opened, read or written, or the copy made: the message written
};

// The entry the caller's journal keeps of a put back, filled on kReady.
struct PutBack {
  JournalEntry undoing;
};

// kCopied: the copy beside `path` with the bytes the file had; `dry` only
// reads and checks. `input_lock` is the caller's lock on the file, if any.
Restored restore_copy(Report& rep, const char* path, const JournalEntry& e, bool dry, std::unique_ptr<Rewrite>& out,
                      PutBack& back);
// kInPlace: the records and checksums written back in place, the first link
// last, then the whole file read afresh; `dry` only reads and checks.
Restored restore_in_place(Report& rep, const char* path, const JournalEntry& e, bool dry, PutBack& back);

// The fingerprint of the file under `path` as it is now; false, the failure
// recorded, when it cannot be read.
bool fingerprint_of(const char* path, FileState& out);

}  // namespace tarnwick
