// --check reads every page of every file and writes nothing: a good, whole
// file prints nothing; any other prints its report, then one line for each
// fault the pages show. --dry-run with a correction or a deletion tells, after
// each file's report, what would be done, and does nothing.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

const std::string kName = "a.ogg";

std::string wrong_checksum(std::size_t offset) {
  return "!!! --- page at offset " + std::to_string(offset) + " has a wrong checksum.\n";
}
std::string ends_inside(std::size_t offset) {
  return "!!! --- the file ends inside a page at offset " + std::to_string(offset) + ".\n";
}

// What a check found of one file, as its summary line counts it.
enum class Found { kGood, kNotLegal, kNoBlock, kNotOgg, kDamaged, kNotReadable };

// The line a check ends with, for `files` files all found as `found`.
std::string summary(Found found, int files = 1) {
  std::array<int, 6> n{};
  n.at(static_cast<std::size_t>(found)) = files;
  return "Checked " + std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(n[0]) + " good, " +
         std::to_string(n[1]) +
         " not legal, " + std::to_string(n[2]) + " without a block, " + std::to_string(n[3]) + " not Ogg, " +
         std::to_string(n[4]) + " damaged, " + std::to_string(n[5]) + " not readable.\n";
}

// One file checked, with a log: the fixture's report for `key` (its size
// that of `bytes`), then `console` on the console and `logged` in the log,
// and the summary of a file found as `found`: the run ends with status 1.
Case checked(std::string name, std::string_view key, const Bytes& bytes, const std::string& console,
             const std::string& logged, Found found) {
  const std::size_t n = bytes.size();
  return {.name = std::move(name),
          .args = {"--check", "-lrun.log", kName},
          .files = {file(kName, bytes)},
          .out = named(fx(key).con, kName, n) + console + summary(found),
          .status = 1,
          .log = "run.log",
          .log_body = named(fx(key).log, kName, n) + logged + summary(found),
          .keeps_time = {kName}};
}

std::vector<Case> check_cases() {
  const Bytes good = fx("good_other_vendor").bytes;
  const auto pages = fx_::split_pages(good);
  const std::size_t last = pages.size() - 1;
  const Bytes one = flipped(good, last);
  const Bytes two = flipped(flipped(good, 1), last);
  const Bytes cut_body(good.begin(), good.end() - 3);
  const Bytes cut_header(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(pages[last].offset + 10));
  Bytes sync = good;
  sync[pages[2].offset + 1] = 'x';
  const Bytes tail = fx_::concat({good, text_bytes("JUNK and more")});
  const Bytes not_legal_damaged = flipped(fx("not_legal_quality0").bytes, 2);
  const std::size_t not_legal_page2 = fx_::split_pages(fx("not_legal_quality0").bytes)[2].offset;
  const std::size_t no_header_page1 = fx_::split_pages(fx("no_comment_header").bytes)[1].offset;
  auto sync_lost = [](std::size_t at, const char* is) {
    std::array<char, 128> line{};
    std::snprintf(line.data(), line.size(), "!!! --- sync lost at offset %zu (0x%zX), must be 'OggS', is '%s' ---\n", at,
                  at, is);
    return std::string(line.data());
  };

  std::vector<Case> v = {
      // Good and whole: not a word but the summary, in the log neither; the
      // run ends with status 0.
      {.name = "good_files_print_nothing",
       .args = {"--check", "-lrun.log", "a.ogg", "b.ogg"},
       .files = {ogg("a.ogg", "good_other_vendor"), ogg("b.ogg", "good_reference_vendor")},
       .out = summary(Found::kGood, 2),
       .log = "run.log",
       .log_body = summary(Found::kGood, 2),
       .keeps_time = {"a.ogg", "b.ogg"}},
      // Whole files that are not good: their reports alone.
      checked("not_legal", "not_legal_quality0", fx("not_legal_quality0").bytes, "", "", Found::kNotLegal),
      checked("reference_vendor_not_legal", "not_legal_reference_vendor", fx("not_legal_reference_vendor").bytes, "",
              "", Found::kNotLegal),
      checked("no_block", "no_block_tagged", fx("no_block_tagged").bytes, "", "", Found::kNoBlock),
      checked("missing", "missing", {}, "", "", Found::kNotReadable),
      checked("too_small", "too_small", fx("too_small").bytes, "", "", Found::kNotOgg),
      checked("not_ogg", "not_ogg", fx("not_ogg").bytes, "", "", Found::kNotOgg),
      // Damage: each fault after the report, on the console and in the log.
      checked("no_comment_header_wrong_checksum", "no_comment_header", fx("no_comment_header").bytes,
              wrong_checksum(no_header_page1), wrong_checksum(no_header_page1), Found::kDamaged),
      checked("good_wrong_checksum", "good_other_vendor", one, wrong_checksum(pages[last].offset),
              wrong_checksum(pages[last].offset), Found::kDamaged),
      checked("good_two_wrong_checksums", "good_other_vendor", two,
              wrong_checksum(pages[1].offset) + wrong_checksum(pages[last].offset),
              wrong_checksum(pages[1].offset) + wrong_checksum(pages[last].offset), Found::kDamaged),
      checked("not_legal_wrong_checksum", "not_legal_quality0", not_legal_damaged, wrong_checksum(not_legal_page2),
              wrong_checksum(not_legal_page2), Found::kDamaged),
      checked("ends_inside_a_body", "good_other_vendor", cut_body, ends_inside(pages[last].offset),
              ends_inside(pages[last].offset), Found::kDamaged),
      checked("ends_inside_a_header", "good_other_vendor", cut_header, ends_inside(pages[last].offset),
              ends_inside(pages[last].offset), Found::kDamaged),
      // A broken page structure: the walker's own line, on the console.
      checked("sync_lost_mid_file", "good_other_vendor", sync, sync_lost(pages[2].offset, "OxgS"), "", Found::kDamaged),
      checked("junk_after_the_last_page", "good_other_vendor", tail, sync_lost(good.size(), "JUNK"), "",
              Found::kDamaged),
  };
  // The missing file has nothing to keep.
  v[4].keeps_time.clear();
  v[4].files.clear();
  // The report at the run's info level; a file only readable is checked too.
  v.push_back({.name = "info_level_and_read_only",
               .args = {"--check", "-I", kName},
               .files = {read_only(kName, one)},
               .out = "file:a.ogg size: " + std::to_string(one.size()) +
                      " \nvendor: Tarnwick test encoder\nWarning: !!! File can't edit from Vantorel.exe\n"
                      "Q: 3 MinD: 0.50 MaxD: 100.00 BsVl: 2.00 | Weapon empty clicking MaxAID: 50.00\n" +
                      wrong_checksum(pages[last].offset) + summary(Found::kDamaged),
               .status = 1,
               .keeps_time = {kName}});
  // A correction asked with it is refused: a check writes nothing.
  v.push_back({.name = "correction_asked_too",
               .args = {"--check", "-C", kName},
               .files = {file(kName, fx("not_legal_quality0").bytes)},
               .out = "CONFLICT. --check & -C/-D/-Y/--apply is set.\n",
               .status = -5,
               .keeps_time = {kName}});
  return v;
}
TARNWICK_E2E_SUITE(CheckFiles, check_cases());

// One file in a dry run with `args` before its name: its report, then `told`
// on the console and in the log; the file as it was.
Case dry(std::string name, std::vector<std::string> args, std::string_view key, const std::string& told) {
  args.insert(args.begin(), {"--dry-run", "-lrun.log"});
  args.push_back(kName);
  Case c{.name = std::move(name),
         .args = std::move(args),
         .files = {ogg(kName, key)},
         .out = con(key, kName) + told,
         .log = "run.log",
         .log_body = log_of(key, kName) + told,
         .keeps_time = {kName}};
  if (!fx(key).exists) {
    c.files.clear();
    c.keeps_time.clear();
  }
  return c;
}

// A file the run would fail on: the problem, as the run tells it, then so;
// the dry run ends with the run's status.
Case would_fail(std::string name, std::vector<std::string> args, std::string_view key) {
  Case c = dry(std::move(name), std::move(args), key, kWouldFail);
  c.status = 1;
  return c;
}

// A chained file: the not-legal file, then a link with `second`'s comments.
Case dry_chain(std::string name, std::vector<Bytes> second, const std::string& told) {
  fx_::VorbisShape link;
  link.serial = 0x200;
  link.comment.comments = std::move(second);
  const Bytes input = fx_::concat({fx("not_legal_quality0").bytes, fx_::vorbis_file(link)});
  return {.name = std::move(name),
          .args = {"--dry-run", "-C", kName},
          .files = {file(kName, input)},
          .out = named(fx("not_legal_quality0").con, kName, input.size()) + told,
          .keeps_time = {kName}};
}

std::vector<Case> dry_run_cases() {
  const auto talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  const std::string given = "-CH" + hex_of(talk);
  const auto not_legal = fx_::make_record(0, 1, 24, 1, 0x08000080, 24);
  return {
      // As the correction, the dry run reads every link of a chained file.
      dry_chain("chain_every_link_with_a_record_patched", {fx_::to_bytes(not_legal)}, kWouldPatch),
      dry_chain("chain_link_without_a_record_rebuilt", {text_bytes("TITLE=two")},
                kWouldRebuild + "Would remove comments: TITLE\n"),
      dry("no_block_rebuilt", {"-C"}, "no_block_tagged", would_rebuild("no_block_tagged")),
      dry("no_tags_rebuilt", {"-C"}, "no_block_reference_vendor", would_rebuild("no_block_reference_vendor")),
      dry("reference_vendor_not_legal_rebuilt", {"-C"}, "not_legal_reference_vendor",
          would_rebuild("not_legal_reference_vendor")),
      dry("not_legal_patched", {"-C"}, "not_legal_quality0", kWouldPatch),
      dry("good_kept", {"-C"}, "good_other_vendor", kWouldLeave),
      dry("good_with_yes_patched", {"-C", "-Y"}, "good_other_vendor", kWouldPatch),
      // The given record is not written over a legal one without -Y: told as today.
      dry("good_given_record_kept", {given}, "good_other_vendor",
          "Block already legal, kept; -Y writes the given one.\n" + kWouldLeave),
      dry("good_holding_given_record", {given}, "good_reference_vendor", kWouldLeave),
      // A file the run would fail on: the problem, as the run tells it, then so.
      would_fail("missing_would_fail", {"-C"}, "missing"),
      would_fail("too_small_would_fail", {"-C"}, "too_small"),
      would_fail("not_ogg_would_fail", {"-C"}, "not_ogg"),
      would_fail("no_comment_header_would_fail", {"-C", "-Y"}, "no_comment_header"),
      // Without a correction or a deletion, a dry run only reports.
      dry("report_only", {}, "not_legal_quality0", ""),
  };
}
TARNWICK_E2E_SUITE(DryRunFiles, dry_run_cases());

}  // namespace
}  // namespace tarnwick::e2e
