// The folder scan over trees: which files reach the per-file policy, under
// which full names, and that nothing outside the named tree is touched.
#include <cstdlib>
#include <filesystem>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// A file's full name as the scan builds it, below the case folder.
std::string full(const std::string& rel, const std::string& root = "{D}") {
  std::string s = root + "{S}";
  for (const char c : rel) s += c == '/' ? std::string("{S}") : std::string(1, c);
  return s;
}

struct Placed {
  std::string path;
  const char* key;
};

std::vector<Entry> place(const std::vector<Placed>& files) {
  std::vector<Entry> v;
  for (const auto& f : files) v.push_back(ogg(f.path, f.key));
  return v;
}

// Every suffix case at several depths; names that only look like ".ogg".
const std::vector<Placed> kPicked = {
    {"a.ogg", "good_reference_vendor"},           {".ogg", "good_other_vendor"},
    {"sub/B.OGG", "good_reference_vendor"},       {"sub/deep/c.Ogg", "not_legal_quality0"},
    {"sub/deep/deeper/d.ogg", "no_block_tagged"}, {"x.ogg/e.ogg", "not_legal_reference_vendor"},
};
const std::vector<Placed> kPassedOver = {
    {"a.ogg.bak", "good_reference_vendor"},  {"ogg", "good_reference_vendor"},
    {"sub/b.oggx", "good_reference_vendor"}, {"sub/deep/c.ogg~.tmp", "good_reference_vendor"},
    {"sub/c.og", "good_reference_vendor"},
};

std::vector<Entry> tree() {
  std::vector<Entry> v = place(kPicked);
  for (const Entry& e : place(kPassedOver)) v.push_back(e);
  v.push_back(file("notes.txt", std::string("not a sound\n")));
  v.push_back(dir("empty"));
  return v;
}

// The reports of the picked files below `under`, named from `shown`.
std::string reports(const std::string& under, const std::string& shown = "") {
  std::string out;
  for (const auto& p : kPicked)
    if (p.path.rfind(under, 0) == 0) out += con(p.key, full(shown + p.path.substr(under.size())));
  return out;
}

std::vector<Case> listings() {
  std::vector<Case> v;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-F"}, {"-F."}, {"--folder"}, {"--folder="}, {"--folder=."}, {"-F{D}"}, {"-F{D}{S}"}})
    v.push_back({.name = named_by("whole_tree", args),
                 .args = args,
                 .files = tree(),
                 .out = reports("") + handled({.good = 3, .not_legal = 2, .no_block = 1}),
                 .blocks = true});
  v.push_back({.name = "subfolder",
               .args = {"-Fsub"},
               .files = tree(),
               .out = reports("sub/", "sub/") + handled({.good = 1, .not_legal = 1, .no_block = 1}),
               .blocks = true});
  v.push_back({.name = "folder_named_ogg",
               .args = {"--folder=x.ogg"},
               .files = tree(),
               .out = reports("x.ogg/", "x.ogg/"),
               .blocks = true});
  v.push_back({.name = "empty_folder", .args = {"-Fempty"}, .files = tree()});
  v.push_back({.name = "top_is_a_file",
               .args = {"-Fa.ogg"},
               .files = tree(),
               .err = "cannot open directory: a.ogg\n" + kMissing,
               .status = 1});
  v.push_back({.name = "top_missing",
               .args = {"-Fnope"},
               .files = tree(),
               .err = "cannot open directory: nope\n" + kMissing,
               .status = 1});
  return v;
}
TARNWICK_E2E_SUITE(ScanListing, listings());

std::vector<Case> runs() {
  std::vector<Case> v;
  // Deletion takes the good files only.
  {
    Case c{.name = "delete_tree",
           .args = {"-D", "-F"},
           .input = "y\n",
           .files = tree(),
           .blocks = true,
           .out_prefix = kPrompt};
    for (const auto& p : kPicked) {
      const bool good = std::string(p.key) == "good_reference_vendor" || std::string(p.key) == "good_other_vendor";
      c.out += con(p.key, full(p.path)) + (good ? kDeleted : "");
      if (good) c.after.push_back(deleted(p.path));
    }
    c.out = kPrompt + c.out + handled({.deleted = 3, .not_legal = 2, .no_block = 1});
    v.push_back(c);
  }
  // Correction rebuilds or patches each file that needs it, and logs it.
  {
    Case c{
        .name = "correct_tree", .args = {"-C", "-F", "-lrun.log"}, .files = tree(), .log = "run.log", .blocks = true};
    for (const auto& p : kPicked) {
      const std::string k = p.key;
      const std::string name = full(p.path);
      c.out += con(p.key, name);
      c.log_body += log_of(p.key, name);
      if (k == "not_legal_quality0") {
        c.out += good_con(p.key, name);
        c.log_body += good_log(p.key, name);
      }
      if (k == "no_block_tagged" || k == "not_legal_quality0" || k == "not_legal_reference_vendor") {
        c.out += kCompleted + fx(p.key).removed;
        c.log_body += kCompleted + fx(p.key).removed;
        c.after.push_back(becomes(p.path, fx(p.key).corrected));
      }
    }
    c.out += handled({.written = 3, .good = 6});
    c.log_body += handled({.written = 3, .good = 6});
    v.push_back(c);
  }
  return v;
}
TARNWICK_E2E_SUITE(ScanRuns, runs());

// Folders the scan must not enter, or must leave the way it came.
std::vector<Case> hazards() {
  std::vector<Case> v;
  {
    // Siblings of a folder that cannot be listed are still scanned.
    Case c{.name = "unlistable_subfolder",
           .args = {"-D", "-F"},
           .input = "y\n",
           .files = place({{"a.ogg", "good_reference_vendor"},
                           {"open1/g.ogg", "good_reference_vendor"},
                           {"locked/h.ogg", "good_reference_vendor"},
                           {"open2/i.ogg", "good_reference_vendor"}}),
           .err = "cannot open directory: locked\n" + kNoAccess,
           .status = 1,
           .blocks = true,
           .out_prefix = kPrompt,
           .needs = Needs::kLinuxNonRoot};
    c.files.push_back(dir("locked", true));
    for (const std::string p : {"a.ogg", "open1/g.ogg", "open2/i.ogg"}) {
      c.out += con("good_reference_vendor", full(p)) + kDeleted;
      c.after.push_back(deleted(p));
    }
    c.out = kPrompt + c.out + handled({.deleted = 3});
    v.push_back(c);
  }
  {
    // Links to folders being scanned higher up are not entered again; whether
    // the skip is reported is the program's choice.
    Case c{.name = "link_loop",
           .args = {"-F"},
           .files = place({{"a.ogg", "good_reference_vendor"},
                           {"sub/b.ogg", "good_reference_vendor"},
                           {"sub/deep/c.ogg", "good_reference_vendor"}}),
           .err_check = Case::kErrAny,
           .blocks = true,
           .needs = Needs::kLinux};
    c.files.push_back(link("sub/up", ".."));
    c.files.push_back(link("sub/deep/back", ".."));
    c.files.push_back(link("sub/deep/top", "../.."));
    for (const std::string p : {"a.ogg", "sub/b.ogg", "sub/deep/c.ogg"}) c.out += con("good_reference_vendor", full(p));
    c.out += handled({.good = 3});
    v.push_back(c);
  }
  {
    // A link to a folder outside the tree is followed, but the scan comes back
    // to the folder it was listing, not to the link target's parent, whose
    // files of the same names must stay.
    // Several names, so that some follow the link in any listing order.
    const std::vector<std::string> mine = {"p.ogg", "q.ogg", "r.ogg", "s.ogg", "t.ogg",
                                           "u.ogg", "v.ogg", "w.ogg", "y.ogg", "zz/u.ogg"};
    Case c{.name = "link_out_of_tree",
           .args = {"-D", "-F"},
           .input = "y\n",
           .blocks = true,
           .out_prefix = kPrompt,
           .needs = Needs::kLinux};
    for (const auto& p : mine) {
      c.files.push_back(ogg(p, "good_reference_vendor"));
      c.files.push_back(ogg("../outside/" + p, "good_reference_vendor"));
      c.out += con("good_reference_vendor", full(p)) + kDeleted;
      c.after.push_back(deleted(p));
    }
    c.files.push_back(ogg("../outside/inner/o.ogg", "good_reference_vendor"));
    c.files.push_back(link("lnk", "../outside/inner"));
    c.out += con("good_reference_vendor", full("outside/inner/o.ogg", "{B}")) + kDeleted;
    c.after.push_back(deleted("../outside/inner/o.ogg"));
    c.out = kPrompt + c.out + handled({.deleted = 11});
    v.push_back(c);
  }
  {
    // Full names of any length are handled whole, never cut or passed over.
    Case c{.name = "long_full_names",
           .args = {"-D", "-F"},
           .input = "y\n",
           .blocks = true,
           .out_prefix = kPrompt};
    for (const std::string& p : {std::string("a.ogg"), std::string(200, 'd') + "/" + std::string(60, 'f') + ".ogg",
                                 std::string(200, 'w') + "/" + std::string(200, 'v') + "/g.ogg"}) {
      c.files.push_back(ogg(p, "good_reference_vendor"));
      c.out += con("good_reference_vendor", full(p)) + kDeleted;
      c.after.push_back(deleted(p));
    }
    c.out = kPrompt + c.out + handled({.deleted = 3});
    v.push_back(c);
  }
  return v;
}
TARNWICK_E2E_SUITE(ScanHazards, hazards());

// Folders named as inputs, among files named: each folder is scanned as -F
// scans it, where it stands among the names, and each file is taken once
// whichever name or folder leads to it.
std::vector<Case> named_folders() {
  const std::string skipped = "already handled in this run, skipped: ";
  // "one" holds a single file, so that the order of the reports is fixed.
  const std::vector<Entry> mixed = {ogg("a.ogg", "good_reference_vendor"), ogg("b.ogg", "good_other_vendor"),
                                    ogg("one/c.ogg", "not_legal_quality0")};
  std::vector<Case> v;
  v.push_back({.name = "folder_alone",
               .args = {"sub"},
               .files = tree(),
               .out = reports("sub/", "sub/") + handled({.good = 1, .not_legal = 1, .no_block = 1}),
               .blocks = true});
  v.push_back({.name = "folder_with_separator_at_end",
               .args = {"sub{S}deep{S}"},
               .files = tree(),
               .out = reports("sub/deep/", "sub/deep/") + handled({.not_legal = 1, .no_block = 1}),
               .blocks = true});
  v.push_back({.name = "folder_and_files_in_order",
               .args = {"b.ogg", "one", "a.ogg"},
               .files = mixed,
               .out = con("good_other_vendor", "b.ogg") + con("not_legal_quality0", full("one/c.ogg")) +
                      con("good_reference_vendor", "a.ogg") + handled({.good = 2, .not_legal = 1})});
  v.push_back({.name = "file_then_its_folder",
               .args = {"one{S}c.ogg", "one", "a.ogg"},
               .files = mixed,
               .out = con("not_legal_quality0", "one{S}c.ogg") + con("good_reference_vendor", "a.ogg") +
                      handled({.good = 1, .not_legal = 1}),
               .err = skipped + full("one/c.ogg") + "\n"});
  v.push_back({.name = "folder_then_its_file",
               .args = {"one", "a.ogg", "one{S}c.ogg"},
               .files = mixed,
               .out = con("not_legal_quality0", full("one/c.ogg")) + con("good_reference_vendor", "a.ogg") +
                      handled({.good = 1, .not_legal = 1}),
               .err = skipped + "one{S}c.ogg\n"});
  // A file rewritten by its first handling is still the same file.
  for (const bool folder_first : {true, false}) {
    const std::vector<std::string> names = {"one", "one{S}c.ogg"};
    Case c{.name = folder_first ? "corrected_folder_then_its_file" : "corrected_file_then_its_folder",
           .args = {"-C", names[folder_first ? 0 : 1], names[folder_first ? 1 : 0]},
           .files = {ogg("one/c.ogg", "no_block_tagged")},
           .after = {becomes("one/c.ogg", fx("no_block_tagged").corrected)}};
    c.out = con("no_block_tagged", folder_first ? full("one/c.ogg") : "one{S}c.ogg") + kCompleted +
            fx("no_block_tagged").removed;
    c.err = skipped + (folder_first ? "one{S}c.ogg" : full("one/c.ogg")) + "\n";
    v.push_back(c);
  }
  v.push_back({.name = "folder_twice",
               .args = {"one", "b.ogg", "one"},
               .files = mixed,
               .out = con("not_legal_quality0", full("one/c.ogg")) + con("good_other_vendor", "b.ogg") +
                      handled({.good = 1, .not_legal = 1}),
               .err = skipped + "one\n"});
  v.push_back({.name = "folder_inside_folder_named_before",
               .args = {"sub{S}deep", "sub"},
               .files = tree(),
               .out = reports("sub/deep/", "sub/deep/") + con("good_reference_vendor", full("sub/B.OGG")) +
                      handled({.good = 1, .not_legal = 1, .no_block = 1}),
               .err = skipped + full("sub/deep") + "\n",
               .blocks = true});
  // A deleting run: the prompt once, every good file below the folder deleted.
  v.push_back({.name = "folder_deleted_from",
               .args = {"-D", "sub"},
               .input = "y\n",
               .files = tree(),
               .out = kPrompt + con("good_reference_vendor", full("sub/B.OGG")) + kDeleted +
                      con("not_legal_quality0", full("sub/deep/c.Ogg")) +
                      con("no_block_tagged", full("sub/deep/deeper/d.ogg")) +
                      handled({.deleted = 1, .not_legal = 1, .no_block = 1}),
               .after = {deleted("sub/B.OGG")},
               .blocks = true,
               .out_prefix = kPrompt});
  return v;
}
TARNWICK_E2E_SUITE(ScanNamed, named_folders());

// A named file that a rewrite gives a new identity while the run reaches its
// folder: the listing, held up here by a tracer, shows the file under its new
// identity, and it must still be known as the file handled.
TEST(ScanNamedTraced, FileRewrittenBeforeItsFolderIsListedIsHandledOnce) {
  if (windows_target() || std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs strace and the Linux program";
  namespace fx_ = tarnwick::fixtures;
  const fx_::TempDir tmp;
  std::filesystem::create_directory(tmp.file("one"));
  fx_::write_file(tmp.file("one") / "c.ogg", fx("no_block_tagged").bytes);
  const std::string folder = tmp.file("one").string();
  const Ran r = run_program(tmp.path().string(), {"-C", "one/c.ogg", "one"}, "",
                            "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P " + folder +
                                " -e inject=openat:delay_enter=2000000");
  EXPECT_EQ(r.out, con("no_block_tagged", "one/c.ogg") + kCompleted + fx("no_block_tagged").removed);
  EXPECT_EQ(r.err, "already handled in this run, skipped: " + folder + "/c.ogg\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx_::read_file(tmp.file("one") / "c.ogg"), fx("no_block_tagged").corrected);
}

}  // namespace
}  // namespace tarnwick::e2e
