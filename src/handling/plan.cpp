#include "handling/plan.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A file with a record of its own (--apply) is corrected as under -C -Y.
bool correcting(const Look& look, const FileSettings& s) {
  return s.correction != Correction::kNone || look.own_target;
}
bool correcting_always(const Look& look, const FileSettings& s) { return s.correct_always || look.own_target; }

Plan decided(Step step, Why why = Why::kNone) { return {step, why, false}; }

// Whether the first look found a comment header to work on at all.
bool readable(const Probe& p) {
  return p.verdict != Verdict::kCannotRead && p.verdict != Verdict::kTooSmall && p.verdict != Verdict::kNotOgg &&
         p.verdict != Verdict::kNoCommentHeader;
}

// A first link without a record of its own, or the reference vendor's record
// that is not legal, is rebuilt.
bool rebuild_by_first_look(const Probe& p) {
  return p.verdict == Verdict::kNoRecord || (p.verdict == Verdict::kRecordNotLegal && p.reference_vendor);
}

// The plan of a correction, once every page has been walked.
Plan correction_of(const Look& look, const Survey& pages) {
  // Without a page that begins a comment header there is nothing to write to.
  if (pages.end == WalkEnd::kIoError || pages.links.empty()) return decided(Step::kFail, Why::kPagesInTheWay);
  const bool patchable = pages.every_link_patchable() && !pages.header_refused;
  if (pages.every_link_holds_target()) {
    const bool all_right =
        std::all_of(pages.links.begin(), pages.links.end(), [](const CommentLink& l) { return l.checksum_right; });
    if (all_right) return decided(Step::kKeep, Why::kHoldsTarget);
    // A record page with a wrong checksum is written with its right one; a
    // record that runs from one page into the next only a rebuild writes.
    if (patchable) return decided(Step::kPatch);
  } else if (patchable && !rebuild_by_first_look(look.probe)) {
    return decided(Step::kPatch);
  }
  // A rebuild copies every page: it needs the whole file, whole.
  if (pages.end == WalkEnd::kWhole && !pages.header_refused) return decided(Step::kRebuild);
  // What the rebuild cannot take, the in-place patch may still write.
  if (patchable) return decided(Step::kPatch);
  return decided(Step::kFail, Why::kPagesInTheWay);
}

}  // namespace

Plan plan_file(const Look& look, const FileSettings& s) {
  const Probe& p = look.probe;
  const bool correct = correcting(look, s);
  const bool always = correcting_always(look, s);
  if (p.good() && !always) {
    if (s.delete_good) return decided(Step::kDelete);
    return correct ? decided(Step::kKeep, Why::kGood) : decided(Step::kReport);
  }
  if (!correct) {
    // A good file that -Y kept from deletion.
    return p.good() && s.delete_good ? decided(Step::kKeep, Why::kGood) : decided(Step::kReport);
  }
  if (look.held_by_other_run) return decided(Step::kFail, Why::kHeldByOtherRun);
  if (!readable(p)) return decided(Step::kFail, Why::kNotReadable);
  if (look.pages == nullptr) return {Step::kWalkPages, Why::kNone, rebuild_by_first_look(p)};
  return correction_of(look, *look.pages);
}

}  // namespace tarnwick
