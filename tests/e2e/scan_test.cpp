// The folder scan over trees: which files reach the per-file policy, under
// which full names, and that nothing outside the named tree is touched.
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
    {"a.ogg", "s92"},
    {".ogg", "s5"},
    {"sub/B.OGG", "s92"},
    {"sub/deep/c.Ogg", "s3"},
    {"sub/deep/deeper/d.ogg", "s1"},
    {"x.ogg/e.ogg", "s90"},
};
const std::vector<Placed> kPassedOver = {
    {"a.ogg.bak", "s92"}, {"ogg", "s92"}, {"sub/b.oggx", "s92"}, {"sub/deep/c.ogg~.tmp", "s92"}, {"sub/c.og", "s92"},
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
  int n = 0;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-F"}, {"-F."}, {"--folder"}, {"--folder="}, {"--folder=."}, {"-F{D}"}, {"-F{D}{S}"}})
    v.push_back({.name = "whole_tree_" + std::to_string(n++),
                 .args = args,
                 .files = tree(),
                 .out = reports(""),
                 .blocks = true});
  v.push_back(
      {.name = "subfolder", .args = {"-Fsub"}, .files = tree(), .out = reports("sub/", "sub/"), .blocks = true});
  v.push_back({.name = "folder_named_ogg",
               .args = {"--folder=x.ogg"},
               .files = tree(),
               .out = reports("x.ogg/", "x.ogg/"),
               .blocks = true});
  v.push_back({.name = "empty_folder", .args = {"-Fempty"}, .files = tree()});
  v.push_back({.name = "top_is_a_file",
               .args = {"-Fa.ogg"},
               .files = tree(),
               .err = "cannot open directory: a.ogg\n" + kMissing});
  v.push_back(
      {.name = "top_missing", .args = {"-Fnope"}, .files = tree(), .err = "cannot open directory: nope\n" + kMissing});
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
      const bool good = std::string(p.key) == "s92" || std::string(p.key) == "s5";
      c.out += con(p.key, full(p.path)) + (good ? kDeleted : "");
      if (good) c.after.push_back(deleted(p.path));
    }
    c.out = kPrompt + c.out;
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
      if (k == "s3") {
        c.out += good_con(p.key, name);
        c.log_body += good_log(p.key, name);
      }
      if (k == "s1" || k == "s3" || k == "s90") {
        c.out += kCompleted;
        c.log_body += kCompleted;
        c.after.push_back(becomes(p.path, fx(p.key).corrected));
      }
    }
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
           .files = place({{"a.ogg", "s92"}, {"open1/g.ogg", "s92"}, {"locked/h.ogg", "s92"}, {"open2/i.ogg", "s92"}}),
           .err = "cannot open directory: locked\n" + kNoAccess,
           .blocks = true,
           .out_prefix = kPrompt,
           .needs = Needs::kLinuxNonRoot};
    c.files.push_back(dir("locked", true));
    for (const std::string p : {"a.ogg", "open1/g.ogg", "open2/i.ogg"}) {
      c.out += con("s92", full(p)) + kDeleted;
      c.after.push_back(deleted(p));
    }
    c.out = kPrompt + c.out;
    v.push_back(c);
  }
  {
    // Links to folders being scanned higher up are not entered again; whether
    // the skip is reported is the program's choice.
    Case c{.name = "link_loop",
           .args = {"-F"},
           .files = place({{"a.ogg", "s92"}, {"sub/b.ogg", "s92"}, {"sub/deep/c.ogg", "s92"}}),
           .err_check = Case::kErrAny,
           .blocks = true,
           .needs = Needs::kLinux};
    c.files.push_back(link("sub/up", ".."));
    c.files.push_back(link("sub/deep/back", ".."));
    c.files.push_back(link("sub/deep/top", "../.."));
    for (const std::string p : {"a.ogg", "sub/b.ogg", "sub/deep/c.ogg"}) c.out += con("s92", full(p));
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
      c.files.push_back(ogg(p, "s92"));
      c.files.push_back(ogg("../outside/" + p, "s92"));
      c.out += con("s92", full(p)) + kDeleted;
      c.after.push_back(deleted(p));
    }
    c.files.push_back(ogg("../outside/inner/o.ogg", "s92"));
    c.files.push_back(link("lnk", "../outside/inner"));
    c.out += con("s92", full("outside/inner/o.ogg", "{B}")) + kDeleted;
    c.after.push_back(deleted("../outside/inner/o.ogg"));
    c.out = kPrompt + c.out;
    v.push_back(c);
  }
  {
    // Names that do not fit are skipped with a message, never cut and used.
    const std::string d200(200, 'd');
    Case c{.name = "names_too_long",
           .args = {"-D", "-F"},
           .input = "y\n",
           .files = place({{"a.ogg", "s92"},
                           {d200 + "/" + std::string(60, 'f') + ".ogg", "s92"},
                           {std::string(200, 'w') + "/" + std::string(200, 'v') + "/g.ogg", "s92"}}),
           .out = kPrompt + con("s92", full("a.ogg")) + kDeleted,
           .err_check = Case::kErrSome,
           .after = {deleted("a.ogg")},
           .blocks = true,
           .out_prefix = kPrompt,
           .needs = Needs::kLinux};
    v.push_back(c);
  }
  return v;
}
TARNWICK_E2E_SUITE(ScanHazards, hazards());

}  // namespace
}  // namespace tarnwick::e2e
