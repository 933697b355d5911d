#include "walker/batch_commit.h"

#include <cstdint>
#include <map>

#include "walker/foldersync.h"

namespace tarnwick {

BatchCommit commit_copies(std::span<const WaitingCopy> copies, JournalWriter* journal) {
  // The entries go out first, so that the sync of the copies' file system,
  // where the journal lies there too, puts them on disk with the copies.
  if (journal != nullptr && !journal->write_entries()) return BatchCommit::kJournalRefused;
  std::map<std::uint64_t, bool> synced;  // by device
  for (const WaitingCopy& w : copies) {
    const std::uint64_t dev = w.rewrite->info.id.dev;
    if (!synced.count(dev)) synced[dev] = platform::sync_file_system(w.rewrite->temp.fd());
  }
  if (journal != nullptr && !journal->entries_on_disk(synced[journal->device()])) return BatchCommit::kJournalRefused;
  std::map<std::uint64_t, const Rewrite*> replaced;  // one replaced file per device
  for (const WaitingCopy& w : copies) {
    (void)rewrite_commit(*w.rep, *w.rewrite, synced[w.rewrite->info.id.dev], *w.input_lock);
    if (w.rewrite->replaced) replaced.emplace(w.rewrite->info.id.dev, w.rewrite);
  }
  // Any file or folder of the file system names it for the sync: the folder
  // of the one replaced, held open.
  std::map<std::uint64_t, bool> durable;
  for (const auto& [dev, rw] : replaced) durable[dev] = platform::sync_file_system(rw->temp.folder());
  for (const WaitingCopy& w : copies) {
    if (w.rewrite->replaced && !durable[w.rewrite->info.id.dev] && !sync_folder_shared(w.rewrite->temp.folder()))
      report_folder_sync_failure(*w.rep, *w.rewrite);
  }
  return BatchCommit::kCommitted;
}

}  // namespace tarnwick
