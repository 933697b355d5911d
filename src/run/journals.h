// The journals of the runs that write sound files: by default one file per
// run in the user's state folder ("tarnwick" in it), named by the run's
// start in UTC ("20270104-224333-00.journal", the last two digits telling
// apart runs started in the same second), so that their names sort in the
// order the runs began; the newest kJournalsKept are kept. --journal names a
// file instead, or a folder that holds them as the state folder does. The
// last run's journal is the newest that holds an entry: a run that changed
// no file leaves none.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "walker/journal.h"

namespace tarnwick {

inline constexpr std::size_t kJournalsKept = 20;

// The folder journals go to by default; false, the failure recorded, when
// the environment names no state folder.
bool default_journals_folder(std::string& out);

// Opens the run's journal as `setting` (--journal: empty for the default
// folder) says, for a run that began at `start`. `shown` receives its name
// for messages, also when it cannot be opened (false, the failure recorded).
bool open_run_journal(JournalWriter& journal, const std::string& setting, std::time_t start, const JournalHead& head,
                      std::string& shown);

// Removes the journals of the folder `setting` gives past the newest
// kJournalsKept, once a run has kept its own there; one a live run holds
// locked stays.
void prune_journals(const std::string& setting);

// The journal an --undo takes back: `named` (--undo=FILE), else the newest
// journal that holds an entry in the folder `setting` gives. False when
// there is none; `where` then names the folder looked in.
bool journal_to_undo(const std::string& named, const std::string& setting, std::string& out, std::string& where);

}  // namespace tarnwick
