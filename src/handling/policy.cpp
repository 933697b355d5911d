// The per-file policy: the first look at the file, its plan (plan.h), and the
// plan carried out by a run or told by a dry run. A correction is called
// done only when a fresh look at the file finds, in every link, exactly the
// record it was to get; the results of the writes only say what to tell
// when it is not.
//
// A page whose stored checksum is wrong is told, and left as it is unless
// the correction writes that page anyway (the page of a record): a checksum
// made right over damaged data would make the damage look whole to every
// later check and decoder.
#include "handling/policy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "handling/settings.h"
#include "platform/platform.h"
#include "record/comment.h"
#include "record/record.h"
#include "record/values.h"
#include "walker/batch_commit.h"

namespace tarnwick {

namespace {

constexpr const char* kCompleted = "Correct ogg-comment completed.\n";
constexpr const char* kCannot = "Can't correct ogg-comment.\n";
constexpr const char* kWriteError = "Error, when correct ogg-comment.\n";

// ---- the row ------------------------------------------------------------------

// What a probe found, in the row's terms. A walk over every page may find
// the file damaged besides.
Health health_of(const Probe& p) {
  switch (p.verdict) {
    case Verdict::kCannotRead:
      return Health::kUnreadable;
    case Verdict::kTooSmall:
    case Verdict::kNotOgg:
      return Health::kNotOgg;
    case Verdict::kNoCommentHeader:
    case Verdict::kNoRecord:
      return Health::kNoBlock;
    case Verdict::kRecordNotLegal:
      return Health::kNotLegal;
    case Verdict::kGood:
      break;
  }
  return Health::kGood;
}

// The row of a file as `after` finds it once the handling is over (a dry
// run: as it would then find it), which takes its vendor text: the look is
// done with. Damage a walk found outranks what the probe judged of an Ogg
// file; a deleted file holds no block.
void fill_row(FileRow& row, Probe&& after, bool damaged, bool deleted) {
  row.health = health_of(after);
  const bool ogg = row.health != Health::kUnreadable && row.health != Health::kNotOgg;
  if (damaged && ogg) row.health = Health::kDamaged;
  row.record = deleted ? std::nullopt : after.record;
  row.other_comments = after.other_comments();
  row.vendor = std::move(after.vendor);
}

// What the plan does, in the row's terms, when it succeeds.
Action action_of(Step step) {
  switch (step) {
    case Step::kKeep:
      return Action::kKept;
    case Step::kDelete:
      return Action::kDeleted;
    case Step::kPatch:
      return Action::kPatched;
    case Step::kRebuild:
      return Action::kRebuilt;
    case Step::kFail:
      return Action::kFailed;
    case Step::kReport:
    case Step::kWalkPages:
      break;
  }
  return Action::kNone;
}

// What a probe will find once the plan is carried out: a correction leaves
// the one record it writes and the vendor; nothing else changes the header.
Probe as_planned(const Probe& first, const Plan& plan, const Record& target) {
  if (plan.step != Step::kPatch && plan.step != Step::kRebuild) return first;
  Probe after = first;
  after.record = target;
  after.comment_count = 1;
  after.verdict = is_legal(target) ? Verdict::kGood : Verdict::kRecordNotLegal;
  return after;
}

bool deleted(const FileCase& c) { return c.row.action == Action::kDeleted; }
bool damaged(const FileCase& c) { return c.pages && c.pages->damaged(); }

// The vendor's text goes into the file's row only: a run whose rows are not
// written into a table leaves it out.
VendorText vendor_text(const FileSettings& s) { return s.rows_show_vendor ? VendorText::kKept : VendorText::kLeftOut; }

Look look_of(const FileCase& c, const Survey* pages = nullptr) {
  return {c.probe, c.target, c.lock_state == platform::Locked::kBusy, pages};
}
const Record& target_of(const FileCase& c, const FileSettings& s) { return c.target ? *c.target : s.record; }

// The file's handling is over: its row filled from `after` (the latest look,
// moved in), and another run may take it.
bool finished(FileCase& c, Probe&& after) {
  fill_row(c.row, std::move(after), damaged(c), deleted(c));
  c.lock.reset();
  c.copy_lock.reset();
  return true;
}

// ---- what is told -------------------------------------------------------------

// A page whose stored checksum was wrong: left so, made right, or in a dry
// run one the run would make right.
enum class Told { kNone, kLeft, kCorrected, kWouldCorrect };

void tell_page(Report& rep, std::int64_t offset, Told how) {
  const auto at = static_cast<long long>(offset);
  switch (how) {
    case Told::kLeft:
      to_both(rep, "!!! --- page at offset %lld has a wrong checksum: its data may be damaged; left as it is.\n", at);
      break;
    case Told::kCorrected:
      to_both(rep, "!!! --- page at offset %lld had a wrong checksum, corrected: its data may be damaged.\n", at);
      break;
    case Told::kWouldCorrect:
      to_both(rep, "!!! --- page at offset %lld has a wrong checksum.\n", at);
      break;
    case Told::kNone:
      break;
  }
}

void append(Report& to, const Report& from) {
  to.con += from.con;
  to.log += from.log;
  to.err += from.err;
}

// The walk's findings: each wrong checksum as `how` says, in file order,
// then, with `walk_said`, what the walk itself said where it stopped.
template <class How>
void tell_pages(FileCase& c, How&& how, bool walk_said = true) {
  if (!c.pages) return;
  for (const std::int64_t offset : c.pages->wrong_checksums) tell_page(c.rep, offset, how(offset));
  if (walk_said) append(c.rep, c.pages->told);
}
void tell_pages_left(FileCase& c) {
  tell_pages(c, [](std::int64_t) { return Told::kLeft; });
}

// The names of the comments a rebuild drops, as its lines show them.
std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) {
    if (!all.empty()) all += ", ";
    all += name;
  }
  return all;
}

std::vector<std::string> dropped_by_rebuild(const Survey& pages) {
  std::vector<std::string> names;
  for (const CommentLink& link : pages.links) names.insert(names.end(), link.dropped.begin(), link.dropped.end());
  return names;
}

// A record given on the command line is written over a legal one only with
// -Y: the user is told so.
void tell_given_not_written(FileCase& c, const FileSettings& s) {
  if (s.record_given && c.probe.record != s.record)
    to_both(c.rep, "Block already legal, kept; -Y writes the given one.\n");
}

// Another run holds the file to correct it: it is left to that run.
void left_to_other_run(FileCase& c) {
  console(c.rep, "!!! --- Error: file is being corrected by another run, left as it is.\n");
}

// ---- the dry run --------------------------------------------------------------

// One line of what the plan would do.
void tell_plan(FileCase& c, const FileSettings& s) {
  const Step step = c.plan.step;
  tell_pages(c, [&](std::int64_t at) {
    const bool written =
        (step == Step::kPatch && c.pages->patch_writes(at)) || (step == Step::kRebuild && c.pages->rebuild_writes(at));
    return written ? Told::kWouldCorrect : Told::kLeft;
  });
  switch (step) {
    case Step::kReport:
      if (s.correction != Correction::kNone || s.delete_good || c.target)
        to_both(c.rep, "Would leave the file as it is.\n");
      break;
    case Step::kKeep:
      if (c.plan.why == Why::kGood) tell_given_not_written(c, s);
      to_both(c.rep, "Would leave the file as it is.\n");
      break;
    case Step::kDelete:
      to_both(c.rep, "Would delete the file.\n");
      break;
    case Step::kPatch:
      to_both(c.rep, "Would write the block in place.\n");
      break;
    case Step::kRebuild:
      to_both(c.rep, "Would rebuild the comment header.\n");
      if (const auto dropped = dropped_by_rebuild(*c.pages); !dropped.empty())
        to_both(c.rep, "Would remove comments: %s\n", joined(dropped).c_str());
      break;
    case Step::kFail:
    case Step::kWalkPages:
      to_both(c.rep, "Would fail to correct the file.\n");
      break;
  }
  c.row.action = action_of(step);
}

// ---- the journal --------------------------------------------------------------

// The notes the walks fill for the file's entry, fresh, where the run keeps
// a journal; none otherwise.
JournalNotes* fresh_notes(FileCase& c) {
  if (c.journal == nullptr) return nullptr;
  return &c.notes.emplace();
}

void add_entry(FileCase& c, JournalEntry entry) {
  entry.name = c.row.file;
  c.journal->add(entry);
}

// The journal could not be written: the file stays as it was.
bool left_for_journal(FileCase& c) {
  c.rewrite.reset();
  console(c.rep, "!!! --- Error: the journal could not be written, file left as it is.\n");
  to_both(c.rep, kCannot);
  c.row.action = Action::kFailed;
  return finished(c, std::move(c.probe));
}

// ---- the run ------------------------------------------------------------------

// A correction that cannot be made, or whose copy could not be made: what
// stands in the way is told, then that the file stays as it is.
bool cannot_correct(FileCase& c) {
  tell_pages_left(c);
  to_both(c.rep, kCannot);
  c.row.action = Action::kFailed;
  return finished(c, std::move(c.probe));
}

// The in-place patch of every link, then the fresh look that decides: the
// report shown again, and every link read back.
bool patch_in_place(FileCase& c, const FileSettings& s) {
  Report& rep = c.rep;
  const char* fname = c.fname.c_str();
  const Record& target = target_of(c, s);
  const Patching done = patch_links(rep, fname, c.pages->links, target);
  tell_pages(c, [&](std::int64_t at) {
    return std::find(done.corrected.begin(), done.corrected.end(), at) != done.corrected.end() ? Told::kCorrected
                                                                                               : Told::kLeft;
  });
  c.probe = probe_file(rep, fname, s.info_level, nullptr, vendor_text(s));
  std::vector<RecordSpot> records;
  for (const CommentLink& link : c.pages->links) records.push_back(link.record);
  std::optional<platform::Failure> failure = done.failure;
  const bool holds = done.written && links_hold(fname, records, target, &failure);
  // Written as planned, the row says so, legal or not.
  c.row.action = holds ? Action::kPatched : Action::kFailed;
  if (correction_done(holds, target, c.target.has_value())) {
    to_both(rep, kCompleted);
    return finished(c, std::move(c.probe));
  }
  to_both(rep, kWriteError);
  if (failure) reason_to_both(rep, *failure);
  return finished(c, std::move(c.probe));
}

// A run with a journal patches once the file's entry is on disk, with those
// of its batch: the patch waits as a copy does. The survey that planned it
// noted the file as the patch will leave it, unless the walk was the
// rebuild's (a file the rebuild could not take): it is surveyed again.
bool patch_when_journaled(FileCase& c, const FileSettings& s) {
  if (c.journal == nullptr) return patch_in_place(c, s);
  if (!c.notes || !c.notes->surveyed_whole())
    c.pages = survey_pages(c.rep, c.fname.c_str(), target_of(c, s), fresh_notes(c));
  // A file that ends inside a page: its last bytes too.
  if (c.pages->end != WalkEnd::kWhole && !c.notes->rest_of(c.fname.c_str())) return cannot_correct(c);
  add_entry(c, c.notes->patched_entry());
  return false;
}

// The rebuild: its copy written, now or by the walk that planned it, to wait
// for its replace. True when the file is finished (the copy could not be made).
bool rebuild(FileCase& c, const FileSettings& s) {
  if (!c.rewrite) {
    const CopyResult copied =
        rewrite_begin(c.rep, c.fname.c_str(), target_of(c, s), c.rewrite, *c.pages, fresh_notes(c));
    if (copied != CopyResult::kWritten) return cannot_correct(c);
  }
  if (c.journal != nullptr) add_entry(c, c.notes->copied_entry());
  // The pages a rebuild copies as they are keep their checksums, right or wrong.
  tell_pages(c, [&](std::int64_t at) { return c.pages->rebuild_writes(at) ? Told::kNone : Told::kLeft; });
  return false;
}

// A good file is deleted under the lock, which goes only afterwards: no
// other run can take the file between the two. Windows too deletes a file
// that its lock holds open, as the lock's handle shares deletion; where it
// keeps the name of a deleted file until the last handle closes, the name
// goes with the lock, and nothing can open it meanwhile.
void delete_good_file(FileCase& c) {
  c.row.action = Action::kFailed;
  if (c.lock_state == platform::Locked::kBusy) {
    left_to_other_run(c);
    return;
  }
  if (!platform::remove_file(c.fname.c_str())) {
    to_both(c.rep, "Error in deleting a file.\n");
    reason_to_both(c.rep);
    return;
  }
  to_both(c.rep, "File deleted.\n");
  c.row.action = Action::kDeleted;
  // A name went, not necessarily the file: another name of it is still
  // judged under its own.
  c.handled_id.reset();
}

bool keep(FileCase& c, const FileSettings& s) {
  c.row.action = Action::kKept;
  if (c.plan.why == Why::kGood) {
    tell_given_not_written(c, s);
    return finished(c, std::move(c.probe));
  }
  tell_pages_left(c);
  to_both(c.rep, "Block already as given, kept.\n");
  return finished(c, std::move(c.probe));
}

bool fail(FileCase& c) {
  if (c.plan.why == Why::kHeldByOtherRun) left_to_other_run(c);
  return cannot_correct(c);
}

// Carries out the plan, up to the replace of a rebuilt copy: true when the
// file is finished, false when its copy waits in `c.rewrite`.
bool carry_out(FileCase& c, const FileSettings& s, const platform::FileInfo& opened) {
  // A rewrite killed right after its replace leaves the previous content
  // under the temporary name; a later correction run clears it away, unless
  // another run holds the file: the name is then its copy.
  const bool correcting = s.correction != Correction::kNone || c.target;
  if (c.probe.good() && correcting && c.lock_state == platform::Locked::kYes) remove_leftover(c.fname.c_str());
  // A walk that copied for a plan other than a rebuild: the copy goes.
  if (c.plan.step != Step::kRebuild) c.rewrite.reset();
  switch (c.plan.step) {
    case Step::kReport:
    case Step::kWalkPages:
      return finished(c, std::move(c.probe));
    case Step::kKeep:
      return keep(c, s);
    case Step::kDelete:
      delete_good_file(c);
      return finished(c, std::move(c.probe));
    case Step::kFail:
      return fail(c);
    case Step::kPatch:
    case Step::kRebuild:
      break;
  }
  // Corrected, the file counts as handled however it was reached.
  if (opened.regular) c.handled_id = opened.id;
  return c.plan.step == Step::kPatch ? patch_when_journaled(c, s) : rebuild(c, s);
}

// ---- looks at the file --------------------------------------------------------

// The first probe, at the run's info level. A run that may correct or delete
// the file locks it first, so that what the probe finds stays true while the
// file is corrected or deleted; the probe itself never waits for the lock.
// What the probe opened is returned, and noted as handled unless a deleting
// run reached it through a symbolic link.
platform::FileInfo probe_first(FileCase& c, const FileSettings& s, bool locking, bool deleting) {
  const char* fname = c.fname.c_str();
  platform::FileInfo opened;
  if (locking) c.lock_state = platform::lock_file(fname, c.lock, &opened);
  // A locked file is probed through its lock: it is the file the name stands for.
  if (c.lock_state == platform::Locked::kYes) {
    c.probe = probe_file(c.rep, fname, s.info_level, c.lock, opened, vendor_text(s));
  } else {
    opened = {};
    c.probe = probe_file(c.rep, fname, s.info_level, &opened, vendor_text(s));
  }
  // A deleting run acts on names: what a symbolic link leads to is judged
  // for the link, and the file is judged again under its own name, unless
  // the run corrects it through the link.
  const bool own_name = !deleting || !platform::is_link(fname);
  if (opened.regular && own_name) c.handled_id = opened.id;
  return opened;
}

// The walk over every page that the plan asked for, and the plan it then
// gives. A run whose file is likely to be rebuilt walks as the rebuild does,
// writing the copy as it goes; a dry run, and any other, only reads.
void walk_for_plan(FileCase& c, const FileSettings& s, bool may_copy) {
  const Record& target = target_of(c, s);
  if (may_copy && c.plan.rebuild_likely) {
    const CopyResult copied =
        rewrite_begin(c.rep, c.fname.c_str(), target, c.rewrite, c.pages.emplace(), fresh_notes(c));
    if (copied == CopyResult::kFailed || copied == CopyResult::kReadFailed) {
      // The walk did not see the whole file: only its failure is known.
      c.plan = {Step::kFail, Why::kPagesInTheWay, false};
      return;
    }
  } else {
    c.pages = survey_pages(c.rep, c.fname.c_str(), target, may_copy ? fresh_notes(c) : nullptr);
  }
  c.plan = plan_file(look_of(c, &*c.pages), s);
}

// --check: every page of a file the probe found to be Ogg is read, and each
// fault found told after the probe's lines. A good, whole file tells
// nothing: its report is emptied.
bool check_file(FileCase& c) {
  const Verdict v = c.probe.verdict;
  if (v == Verdict::kCannotRead || v == Verdict::kTooSmall || v == Verdict::kNotOgg)
    return finished(c, std::move(c.probe));
  const Checked found = check_pages(c.rep, c.fname.c_str());
  if (c.probe.good() && found.end == WalkEnd::kWhole && !found.damaged) {
    c.rep.con.clear();
    c.rep.log.clear();
  }
  fill_row(c.row, std::move(c.probe), found.damaged, false);
  if (found.end == WalkEnd::kIoError) c.row.health = Health::kUnreadable;
  return true;
}

// -q: a file good and whole that the run left as it was shows nothing.
void quiet_if_unremarkable(FileCase& c, const FileSettings& s) {
  const bool left = c.row.action == Action::kNone || c.row.action == Action::kKept;
  if (s.quiet && left && c.row.health == Health::kGood) {
    c.rep.con.clear();
    c.rep.log.clear();
  }
}

bool handle(FileCase& c, const FileSettings& s) {
  const bool reading_only = s.check || s.dry_run;
  c.journal = reading_only ? nullptr : s.journal;
  const bool correcting = s.correction != Correction::kNone || c.target;
  const bool deleting = s.delete_good && !s.correct_always;
  const platform::FileInfo opened = probe_first(c, s, !reading_only && (correcting || deleting), deleting);
  if (s.check) return check_file(c);
  c.plan = plan_file(look_of(c), s);
  if (c.plan.step == Step::kWalkPages) walk_for_plan(c, s, !reading_only);
  if (s.dry_run) {
    tell_plan(c, s);
    return finished(c, as_planned(c.probe, c.plan, target_of(c, s)));
  }
  return carry_out(c, s, opened);
}

}  // namespace

bool start_file(FileCase& c, const FileSettings& s) {
  // The name the run's row gives the file, where the run set one.
  if (c.row.file.empty()) c.row.file = c.fname;
  const bool done = handle(c, s);
  if (done) quiet_if_unremarkable(c, s);
  return done;
}

void end_file(FileCase& c, const FileSettings& s) {
  if (c.commit == BatchCommit::kJournalRefused) {
    left_for_journal(c);
    return;
  }
  // What waits is the plan's: a patch, or the copy of a rebuild.
  if (c.plan.step == Step::kPatch) {
    patch_in_place(c, s);
    return;
  }
  std::vector<std::string> removed;
  std::vector<RecordSpot> records;
  const bool replaced = c.rewrite->replaced;
  if (replaced) {
    removed = std::move(c.rewrite->removed);
    records = std::move(c.rewrite->records);
    c.new_id = c.rewrite->copy.id;
    if (c.rewrite->copy_lock) c.copy_in_place = c.rewrite->copy;
  }
  // The copy is the file now (or the file was left as it was): its lock
  // stays until the file is finished.
  c.copy_lock = std::move(c.rewrite->copy_lock);
  // Going, the rebuild takes the old content away from the temporary name.
  c.rewrite.reset();
  const char* fname = c.fname.c_str();
  // The copy that took the file's place, and is still held, is the file.
  c.probe = c.copy_in_place ? probe_file(c.rep, fname, InfoLevel::kQuiet, c.copy_lock, *c.copy_in_place, vendor_text(s))
                            : probe_file(c.rep, fname, InfoLevel::kQuiet, nullptr, vendor_text(s));
  // The rebuilt header pages got their right checksums, if the copy stands.
  tell_pages(
      c,
      [&](std::int64_t at) {
        return !c.pages->rebuild_writes(at) ? Told::kNone : replaced ? Told::kCorrected : Told::kLeft;
      },
      false);
  const bool holds = replaced && links_hold(fname, records, target_of(c, s));
  c.row.action = holds ? Action::kRebuilt : Action::kFailed;
  if (correction_done(holds, target_of(c, s), c.target.has_value())) {
    to_both(c.rep, kCompleted);
  } else {
    // A copy in place that does not hold its record was changed by another
    // program; one that holds a record that is not legal was asked for.
    to_both(c.rep, replaced ? kWriteError : kCannot);
  }
  // A rebuild that replaced the file says which comments it dropped, after
  // the line that ends the file's handling.
  if (replaced && !removed.empty()) to_both(c.rep, "Removed comments: %s\n", joined(removed).c_str());
  finished(c, std::move(c.probe));
  quiet_if_unremarkable(c, s);
}

void finish_file(FileCase& c, const FileSettings& s) {
  if (c.journal != nullptr && !c.journal->make_durable()) {
    c.commit = BatchCommit::kJournalRefused;
  } else if (c.rewrite) {
    (void)rewrite_end(c.rep, *c.rewrite, c.lock);
  }
  end_file(c, s);
}

void commit_rebuilds(std::span<FileCase* const> batch) {
  // Every file's entry is on disk before any of them changes; a journal that
  // cannot be written leaves them all as they are. A waiting patch has no copy.
  std::vector<WaitingCopy> copies;
  for (FileCase* c : batch)
    if (c->rewrite) copies.push_back({&c->rep, c->rewrite.get(), &c->lock});
  JournalWriter* journal = batch.empty() ? nullptr : batch.front()->journal;
  const BatchCommit commit = commit_copies(copies, journal);
  for (FileCase* c : batch) c->commit = commit;
}

FileRow handle_one_file(Report& rep, const char* fname, const FileSettings& s) {
  FileCase c;
  c.fname = fname;
  c.rep = std::move(rep);
  if (!start_file(c, s)) finish_file(c, s);
  rep = std::move(c.rep);
  return std::move(c.row);
}

}  // namespace tarnwick
