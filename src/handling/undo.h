// One file put back as a journal entry says it was before a run: the file
// locked, as a correcting run locks it; checked to hold exactly the bytes
// the run left; put back by the rebuild's path or the patch's (see
// walker/restore.h), its entry in the undoing run's own journal first; and
// read afresh. A dry run only reads and tells what the run would do.
#pragma once

#include <string>

#include "record/report.h"
#include "walker/journal.h"

namespace tarnwick {

struct UndoSettings {
  std::string stamp;       // the start stamp of the run whose changes go
  std::string names_from;  // the folder its relative names count from
  bool dry_run = false;
  // The undoing run's own journal; none for a dry run or --journal=none.
  JournalWriter* journal = nullptr;
};

// Puts the file of `entry` back, every message into `rep`.
void undo_file(Report& rep, const JournalEntry& entry, const UndoSettings& s);

}  // namespace tarnwick
