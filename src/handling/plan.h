// What happens to one file, decided once, as a value: by one function, from
// what the first look at the file found, the run's settings, the record the
// file is to get and, where a correction needs it, the walk over every page.
// A run carries the plan out; a dry run tells it. Both make the same looks,
// so a dry run says what the run then does.
#pragma once

#include <optional>

#include "handling/settings.h"
#include "record/comment.h"
#include "record/record.h"
#include "record/values.h"
#include "walker/page_walker.h"

namespace tarnwick {

enum class Step {
  kReport,     // nothing is asked of the file: its report stands alone
  kKeep,       // left as it is
  kDelete,     // deleted: it is good, and the run deletes good files
  kPatch,      // every link's record written in place
  kRebuild,    // the comment header of every link rebuilt, through a copy
  kFail,       // it cannot be corrected; what stands in the way is told
  kWalkPages,  // not decided yet: the walk over every page comes first
};

enum class Why {
  kNone,
  kGood,            // kKeep: its block is good, and the run corrects only what is not
  kHoldsTarget,     // kKeep: every link holds the record it was to get
  kHeldByOtherRun,  // kFail: another run holds the file
  kNotReadable,     // kFail: the first look could not read a comment header, and said why
  kPagesInTheWay,   // kFail: the walk over the pages found what stops the correction, and said it
};

struct Plan {
  Step step = Step::kReport;
  Why why = Why::kNone;
  // For kWalkPages: the file is likely to be rebuilt, so a run may make the
  // walk as the rebuild's own, copying as it goes.
  bool rebuild_likely = false;
};

// What was read of a file by the time its plan is made.
struct Look {
  const Probe& probe;                // the first look, at its start
  std::optional<Record> own_target;  // the record a table gives it (--apply)
  bool held_by_other_run = false;    // a run that may write found its lock taken
  const Survey* pages = nullptr;     // the walk over every page, once made
};

// The record the file is to get: its own, else the run's.
inline const Record& target_of(const Look& look, const FileSettings& s) {
  return look.own_target ? *look.own_target : s.record;
}

// Whether a correction after which every link holds `target` is done: a
// record that is not legal was asked for, and is there, only when it is the
// file's own (a table's row, such as the one an undo puts back); one the
// run's arguments gave is told as a correction that did not make the file
// legal.
inline bool correction_done(bool every_link_holds, const Record& target, bool own_target) {
  return every_link_holds && (is_legal(target) || own_target);
}

Plan plan_file(const Look& look, const FileSettings& s);

}  // namespace tarnwick
