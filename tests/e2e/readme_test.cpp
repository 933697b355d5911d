// Every example of the README and of the man page, run as written on a small
// folder of sound files, must do what its text says. A new example that this
// table does not know fails the test, so the documents cannot drift from the
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
namespace fx_ = tarnwick::fixtures;

// The command lines of the README's example block: the lines of the "```sh"
// block that follows "Examples", their comments cut off.
std::vector<std::string> readme_examples() {
  const std::string text = slurp(std::string(TARNWICK_E2E_SOURCE) + "/README.md");
  std::vector<std::string> out;
  const std::size_t at = text.find("```sh", text.find("Examples"));
  if (at == std::string::npos) return out;
  std::istringstream in(text.substr(at + 5, text.find("```", at + 5) - at - 5));
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find(" #"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The command lines between .EX and .EE in the man page's EXAMPLES, with
// the page's escapes undone.
std::vector<std::string> man_examples() {
  const std::string text = slurp(std::string(TARNWICK_E2E_SOURCE) + "/doc/tarnwick.1.in");
  std::vector<std::string> out;
  std::istringstream in(text.substr(text.find(".SH EXAMPLES")));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0 && line != ".SH EXAMPLES") break;
    if (line == ".EX")
      inside = true;
    else if (line == ".EE")
      inside = false;
    else if (inside) {
      for (std::size_t p = line.find("\\-"); p != std::string::npos; p = line.find("\\-", p)) line.erase(p, 1);
      out.push_back(line);
    }
  }
  return out;
}

// Shell words: blanks separate them, double quotes group them, "*.ogg"
// stands for the .ogg files of the folder, sorted.
std::vector<std::string> words(const std::string& line, const fs::path& cwd) {
  std::vector<std::string> out;
  std::string w;
  bool quoted = false, any = false;
  for (const char c : line + " ") {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  std::vector<std::string> expanded;
  for (const std::string& x : out) {
    if (x != "*.ogg") {
      expanded.push_back(x);
      continue;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd))
      if (e.path().extension() == ".ogg") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    expanded.insert(expanded.end(), names.begin(), names.end());
  }
  return expanded;
}

fx_::RecordBytes record_in(const fs::path& p) {
  for (const auto& page : fx_::split_pages(fx_::read_file(p))) {
    if (page.body.empty() || page.body[0] != 3) continue;
    const auto c = fx_::parse_comment(page.body);
    if (c && c->comments.size() == 1 && c->comments[0].size() == 24) {
      fx_::RecordBytes r{};
      std::copy(c->comments[0].begin(), c->comments[0].end(), r.begin());
      return r;
    }
  }
  return {};
}

// The stereo tone with a picture-like comment of 1 MB and a title.
Bytes cover_file() {
  return fx_::with_comments(data_file("tone_stereo.ogg"),
                            {fx_::base64_comment("METADATA_BLOCK_PICTURE", 786432), text_bytes("TITLE=Cover")});
}

// The folder every example runs in: sound.ogg and step.ogg as an encoder
// wrote them (no block), cover.ogg with cover art in its comment header, a
// folder tree with one file to correct and one good one, and the
// configuration file of the README.
struct Folder {
  fx_::TempDir dir;
  Bytes tone = data_file("tone_stereo.ogg");
  Bytes cover = cover_file();
  Folder() {
    fx_::write_file(dir.file("sound.ogg"), tone);
    fx_::write_file(dir.file("cover.ogg"), cover);
    fx_::write_file(dir.file("step.ogg"), data_file("tone_mono.ogg"));
    fs::create_directories(dir.file("sounds/sub"));
    fx_::write_file(dir.file("sounds/door.ogg"), fx("no_block_tagged").bytes);
    fx_::write_file(dir.file("sounds/sub/steps.ogg"), fx("good_reference_vendor").bytes);
    std::ofstream(dir.file("settings.cfg")) << "inp_file = sounds/door.ogg\nlog_file = door.log\n";
    std::ofstream(dir.file("plan.csv"))
        << "file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\n"
           "sounds,3,1,24,1,World ambient,24\n"
           "sounds/sub,3,2,40,0.8,NPC step,30\n";
  }
  std::string text(const std::string& name) const { return lf(slurp(dir.file(name).string())); }
};

using Check = std::function<void(const Folder&, const Ran&)>;

// The examples whose run ends with another status than 0.
const std::map<std::string, int> kStatusOf = {{"tarnwick --check -Fsounds", 1}};

// The folder's sound files, as they are before any example runs.
void expect_sounds_untouched(const Folder& f) {
  EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").bytes);
  EXPECT_EQ(fx_::read_file(f.dir.file("sounds/sub/steps.ogg")), fx("good_reference_vendor").bytes);
}

const auto kInitial = fx_::initial_record();
const std::string kEarlierLog =
    "Start: 20270101 10:00:00\n\nfile:x.ogg size: 9 \nVery small file\n\nEnd: 20270101 10:00:00\n";
const auto kNpcStep = fx_::make_record(3, 2, 40, 0.8f, 0x20008000u, 30);

const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> m = {
      {"tarnwick sound.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_EQ(r.out, "file:sound.ogg size: 4370 \nNo ogg-comment or invalid version.\n");
         EXPECT_EQ(fx_::read_file(f.dir.file("sound.ogg")), f.tone);
       }},
      {"tarnwick -IH sound.ogg",
       [](const Folder&, const Ran& r) {
         EXPECT_NE(r.out.find("vendor: Xiph.Org libVorbis I 20200704"), std::string::npos) << r.out;
       }},
      {"tarnwick -C sound.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find(kCompleted), std::string::npos) << r.out;
         EXPECT_EQ(fx_::read_file(f.dir.file("sound.ogg")), rebuilt(f.tone, kInitial));
       }},
      {"tarnwick -C *.ogg",
       [](const Folder& f, const Ran& r) {
         const std::string& out = r.out;
         EXPECT_LT(out.find("file:sound.ogg"), out.find("file:step.ogg")) << out;
         EXPECT_EQ(record_in(f.dir.file("sound.ogg")), kInitial);
         EXPECT_EQ(record_in(f.dir.file("step.ogg")), kInitial);
       }},
      {"tarnwick -Y \"-C3;2;40;0.8;536903680;30\" sound.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("NPC step"), std::string::npos) << r.out;
         EXPECT_EQ(record_in(f.dir.file("sound.ogg")), kNpcStep);
       }},
      {"tarnwick -Y \"-C3;2;40;0.8;NPC step;30\" sound.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("NPC step"), std::string::npos) << r.out;
         EXPECT_EQ(record_in(f.dir.file("sound.ogg")), kNpcStep);
       }},
      {"tarnwick -CH030000000000803F0000C0410000803F800000080000C041 sound.ogg",
       [](const Folder& f, const Ran&) { EXPECT_EQ(record_in(f.dir.file("sound.ogg")), kInitial); }},
      {"tarnwick -C -Fsounds -lfix.log",
       [](const Folder& f, const Ran&) {
         EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
         EXPECT_NE(f.text("fix.log").find("Correct ogg-comment completed."), std::string::npos);
       }},
      {"tarnwick -C -Fsounds -lfix.log --append",
       [](const Folder& f, const Ran&) {
         EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
         const std::string log = f.text("fix.log");
         EXPECT_TRUE(log.starts_with(kEarlierLog)) << log;
         EXPECT_NE(log.find("Correct ogg-comment completed.", kEarlierLog.size()), std::string::npos) << log;
       }},
      {"tarnwick -q -C -Fsounds",
       [](const Folder& f, const Ran& r) {
         EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
         // The good file, left as it was, says nothing.
         EXPECT_EQ(r.out.find("steps.ogg"), std::string::npos) << r.out;
         EXPECT_NE(r.out.find("door.ogg size: "), std::string::npos) << r.out;
         EXPECT_TRUE(r.out.ends_with(kCompleted + fx("no_block_tagged").removed + handled({.written = 1, .good = 2})))
             << r.out;
       }},
      {"tarnwick -C -j2 -Fsounds -lfix.log",
       [](const Folder& f, const Ran&) {
         EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
         EXPECT_NE(f.text("fix.log").find("Correct ogg-comment completed."), std::string::npos);
       }},
      {"echo y | tarnwick -D -F.",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find(kDeleted), std::string::npos) << r.out;
         EXPECT_FALSE(fs::exists(f.dir.file("sounds/sub/steps.ogg")));
         EXPECT_EQ(fx_::read_file(f.dir.file("sound.ogg")), f.tone);
       }},
      {"tarnwick -fsettings.cfg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("file:sounds/door.ogg"), std::string::npos) << r.out;
         EXPECT_NE(f.text("door.log").find("file:sounds/door.ogg"), std::string::npos);
       }},
      {"tarnwick --version", [](const Folder&, const Ran& r) { EXPECT_EQ(r.out, kVersion); }},
      {"tarnwick --undo=fix.journal",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("Put back as it was before the run of "), std::string::npos) << r.out;
         expect_sounds_untouched(f);
       }},
      {"tarnwick --check -Fsounds",
       [](const Folder& f, const Ran& r) {
         EXPECT_TRUE(
             r.out.ends_with("Checked 2 files: 1 good, 0 not legal, 1 without a block, 0 not Ogg, "
                             "0 damaged, 0 not readable.\n"))
             << r.out;
         expect_sounds_untouched(f);
       }},
      {"tarnwick --table=library.csv -Fsounds",
       [](const Folder& f, const Ran&) {
         const std::string table = f.text("library.csv");
         EXPECT_TRUE(table.starts_with("file,verdict,action,")) << table;
         EXPECT_NE(table.find("door.ogg,no-block,none,"), std::string::npos) << table;
         EXPECT_NE(table.find("steps.ogg,good,none,3,2,30,0.5,0x20004000,"), std::string::npos) << table;
         expect_sounds_untouched(f);
       }},
      {"tarnwick --apply=plan.csv",
       [](const Folder& f, const Ran&) {
         EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
         EXPECT_EQ(record_in(f.dir.file("sounds/sub/steps.ogg")), kNpcStep);
       }},
      {"tarnwick -C --dry-run cover.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("Would remove comments: METADATA_BLOCK_PICTURE, TITLE\n"), std::string::npos) << r.out;
         EXPECT_EQ(fx_::read_file(f.dir.file("cover.ogg")), f.cover);
       }},
      {"tarnwick -C cover.ogg",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find(kCompleted + "Removed comments: METADATA_BLOCK_PICTURE, TITLE\n"), std::string::npos)
             << r.out;
         EXPECT_EQ(fx_::read_file(f.dir.file("cover.ogg")), rebuilt(f.cover, kInitial));
       }},
      {"tarnwick --apply=plan.csv --dry-run",
       [](const Folder& f, const Ran& r) {
         EXPECT_NE(r.out.find("Would rebuild the comment header.\n"), std::string::npos) << r.out;
         EXPECT_NE(r.out.find("Would write the block in place.\n"), std::string::npos) << r.out;
         expect_sounds_untouched(f);
       }},
  };
  return m;
}

// The NPC step example writes over a good block: the file holds one first;
// the log an example appends to holds an earlier run's.
void prepare(const std::string& example, Folder& f) {
  if (example.find("-Y") != std::string::npos) fx_::write_file(f.dir.file("sound.ogg"), rebuilt(f.tone, kInitial));
  // An undo takes back a run that kept its journal under that name.
  if (example.find("--undo=fix.journal") != std::string::npos) {
    EXPECT_EQ(run_program(f.dir.path().string(), {"-C", "-Fsounds", "--journal=fix.journal"}, "").status, 0);
    EXPECT_EQ(fx_::read_file(f.dir.file("sounds/door.ogg")), fx("no_block_tagged").corrected);
  }
  if (example.find("--append") != std::string::npos) std::ofstream(f.dir.file("fix.log")) << kEarlierLog;
}

void run_example(const std::string& example) {
  SCOPED_TRACE(example);
  const auto it = checks().find(example);
  ASSERT_NE(it, checks().end()) << "an example this test does not know: give it a check";
  Folder f;
  prepare(example, f);
  std::string line = example;
  std::string input;
  if (line.rfind("echo y | ", 0) == 0) {
    input = "y\n";
    line = line.substr(9);
  }
  std::vector<std::string> args = words(line, f.dir.path());
  ASSERT_EQ(args.front(), "tarnwick");
  args.erase(args.begin());
  Ran r = run_program(f.dir.path().string(), args, input);
  const auto status = kStatusOf.find(example);
  EXPECT_EQ(r.status, status == kStatusOf.end() ? 0 : status->second) << r.out << r.err;
  r.out = lf(r.out);  // the Windows program writes CR LF
  it->second(f, r);
}

TEST(Readme, EveryExampleDoesWhatItsCommentSays) {
  const auto examples = readme_examples();
  ASSERT_GE(examples.size(), 5u);
  for (const std::string& e : examples) run_example(e);
}

// ---- The library jobs: each transcript of the README as the program gives it

// A transcript: command lines ("$ " and the line, its comment cut off) each
// with what it printed.
struct Step {
  std::string command;
  std::vector<std::string> shown;  // nothing, or "..." alone: output left out
};
using Transcript = std::vector<Step>;

// The transcripts of a section of the README: its unnamed code blocks.
std::vector<Transcript> transcripts_of(const std::string& heading) {
  const std::string text = slurp(std::string(TARNWICK_E2E_SOURCE) + "/README.md");
  const std::size_t from = text.find(heading);
  const std::string section = text.substr(from, text.find("\n### ", from + 1) - from);
  std::vector<Transcript> out;
  std::istringstream in(section);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "```") {
      inside = !inside;
      if (inside) out.emplace_back();
    } else if (inside && line.rfind("$ ", 0) == 0) {
      std::string command = line.substr(2, line.find("  #") - 2);
      while (!command.empty() && command.back() == ' ') command.pop_back();
      out.back().push_back({command, {}});
    } else if (inside && !out.back().empty()) {
      out.back().back().shown.push_back(line);
    }
  }
  return out;
}

// The library of the section: a good file, one with three tags and no
// block, and a good one with one byte of its sound damaged.
void make_library(const fs::path& root) {
  fs::create_directories(root / "sounds/ambient");
  fs::create_directories(root / "sounds/steps");
  fx_::write_file(root / "sounds/ambient/wind.ogg", rebuilt(data_file("tone_mono.ogg"), kInitial));
  fx_::write_file(root / "sounds/steps/step1.ogg", data_file("tone_tagged.ogg"));
  const Bytes step2 = rebuilt(data_file("tone_stereo.ogg"), kInitial);
  fx_::write_file(root / "sounds/steps/step2.ogg", flipped(step2, fx_::split_pages(step2).size() - 1));
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A transcript's text with the start stamp an undo names, which is the time
// the run began, as one word.
std::string without_stamps(std::string s) {
  const std::string before = "before the run of ";
  for (std::size_t at = s.find(before); at != std::string::npos; at = s.find(before, at + 1))
    s.replace(at + before.size(), std::min<std::size_t>(17, s.size() - at - before.size()), "<stamp>");
  return s;
}

// The files a transcript shows that the user made (plan.csv): by name, as shown.
using Made = std::map<std::string, std::string>;

// What a step prints: the program run, a file shown (or made from what the
// transcript shows, when it is the user's own), or the last status.
std::string run_step(const Step& step, const fs::path& root, int& status, Made& made) {
  if (step.command == "echo $?") return std::to_string(status) + "\n";
  std::vector<std::string> args = words(step.command, root);
  if (args.front() == "cat") {
    const fs::path file = root / args.at(1);
    if (!fs::exists(file)) {
      std::string& text = made[args[1]];
      for (const std::string& l : step.shown) text += l + "\n";
      std::ofstream(file) << text;
    }
    return lf(slurp(file.string()));
  }
  EXPECT_EQ(args.front(), "tarnwick");
  args.erase(args.begin());
  const Ran r = run_program(root.string(), args, "");
  EXPECT_EQ(r.err, "");
  status = r.status;
  return r.out;
}

TEST(Readme, LibraryTranscriptsShowWhatTheProgramPrints) {
  if (windows_target()) GTEST_SKIP() << "the transcripts show Linux names";
  const auto transcripts = transcripts_of("### A sound library in one command");
  ASSERT_GE(transcripts.size(), 5u);
  Made made;
  // Each transcript starts from the library as the section describes it, with
  // the files the user made in the ones before.
  for (const Transcript& t : transcripts) {
    ASSERT_FALSE(t.empty());
    fx_::TempDir dir;
    // The names of the transcripts: the library's folder is /home/modder/mod.
    const fs::path root = fs::canonical(dir.path());
    make_library(root);
    for (const auto& [name, text] : made) std::ofstream(root / name) << text;
    int status = 0;
    for (const Step& step : t) {
      SCOPED_TRACE(step.command);
      const std::string command = replaced(step.command, "/home/modder/mod", root.string());
      std::string shown;
      for (const std::string& l : step.shown) shown += replaced(l, "/home/modder/mod", root.string()) + "\n";
      const std::string printed = run_step({command, step.shown}, root, status, made);
      if (!step.shown.empty() && step.shown != std::vector<std::string>{"..."}) {
        EXPECT_EQ(without_stamps(printed), without_stamps(shown));
      }
    }
  }
}

// The files of the section on which files the program handles: an encoder
// file with a picture of 1 MB and a title in its comment header, and a
// chained file of the encoder file with a comment of 70,000 bytes and the
// one with three tags, whose audio page is damaged.
void make_which_files(const fs::path& root) {
  fx_::write_file(root / "cover.ogg", cover_file());
  const Bytes tagged = data_file("tone_tagged.ogg");
  fx_::write_file(root / "radio.ogg",
                  fx_::concat({data_file("long_comment.ogg"), flipped(tagged, fx_::split_pages(tagged).size() - 1)}));
}

// Every transcript of that section prints what it shows, each on the files
// as the section describes them.
TEST(Readme, WhichFilesTranscriptsShowWhatTheProgramPrints) {
  const auto transcripts = transcripts_of("### Which files");
  ASSERT_GE(transcripts.size(), 2u);
  for (const Transcript& t : transcripts) {
    fx_::TempDir dir;
    make_which_files(dir.path());
    int status = 0;
    Made made;
    for (const Step& step : t) {
      SCOPED_TRACE(step.command);
      std::string shown;
      for (const std::string& l : step.shown) shown += l + "\n";
      EXPECT_EQ(lf(run_step(step, dir.path(), status, made)), shown);
    }
  }
}

// Undoing a change: a table of the library, applied after the change, puts
// back every block the library held; a file that held none keeps the one
// the change gave it, since its row has no values.
TEST(Readme, TableAppliedAfterAChangePutsEveryBlockBack) {
  fx_::TempDir dir;
  const fs::path root = dir.path();
  make_library(root);
  const std::vector<std::string> names = {"sounds/ambient/wind.ogg", "sounds/steps/step1.ogg",
                                          "sounds/steps/step2.ogg"};
  std::vector<fx_::RecordBytes> before;
  for (const std::string& n : names) before.push_back(record_in(root / n));
  ASSERT_EQ(run_program(root.string(), {"--table=before.csv", "-Fsounds"}, "").status, 0);
  const auto change = fx_::make_record(3, 1, 30, 1, 0x08000080u, 30);
  ASSERT_EQ(run_program(root.string(), {"-Y", "-C3;1;30;1;0x08000080;30", "-Fsounds"}, "").status, 0);
  ASSERT_EQ(run_program(root.string(), {"--apply=before.csv"}, "").status, 0);
  EXPECT_EQ(record_in(root / names[0]), before[0]);
  EXPECT_EQ(record_in(root / names[1]), change);
  EXPECT_EQ(record_in(root / names[2]), before[2]);
}

// The plan in a configuration file, as the README shows it, run twice in a
// folder of NPC voices: the file without a block gets the plan's, the good
// one keeps its own, the table is written, and the log holds both runs.
TEST(Readme, ThePlanOfAConfigurationFileDoesWhatItSays) {
  const std::string text = slurp(std::string(TARNWICK_E2E_SOURCE) + "/README.md");
  const std::size_t at = text.find("```\n", text.find("keeps its plan in one file"));
  ASSERT_NE(at, std::string::npos);
  const std::string plan = text.substr(at + 4, text.find("```", at + 4) - at - 4);
  fx_::TempDir dir;
  fs::create_directories(dir.file("npc voices"));
  fx_::write_file(dir.file("npc voices/hail.ogg"), fx("no_block_tagged").bytes);
  fx_::write_file(dir.file("npc voices/talk.ogg"), fx("good_reference_vendor").bytes);
  std::ofstream(dir.file("plan.cfg")) << plan;
  for (int run = 0; run < 2; ++run) {
    const Ran r = run_program(dir.path().string(), {"-fplan.cfg"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lf(r.out).find("Ignored entry"), std::string::npos) << r.out;
  }
  EXPECT_EQ(record_in(dir.file("npc voices/hail.ogg")), kNpcStep);
  EXPECT_EQ(fx_::read_file(dir.file("npc voices/talk.ogg")), fx("good_reference_vendor").bytes);
  EXPECT_NE(lf(slurp(dir.file("after.csv").string())).find("hail.ogg,good,kept,3,2,40,0.8,0x20008000,NPC step,30"),
            std::string::npos);
  const std::string log = lf(slurp(dir.file("fix.log").string()));
  const std::size_t second = log.find("Start: ", 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.substr(0, second).find("Correct ogg-comment completed."), std::string::npos) << log;
  EXPECT_EQ(log.substr(second).find("Correct ogg-comment completed."), std::string::npos) << log;
}

// The batch file of the Windows README, run by wine's cmd: "if errorlevel 1"
// catches a run with a file that cannot be corrected, "if %ERRORLEVEL% NEQ 0"
// every status but 0 (a log that cannot be opened, -3), and neither says a
// word after a run that handled every file.
TEST(WindowsReadme, BatchFileTellsTheStatus) {
  if (!windows_target()) GTEST_SKIP() << "cmd runs the Windows program";
  const std::string text = slurp(std::string(TARNWICK_E2E_SOURCE) + "/doc/README-windows.txt");
  // The lines after "as fix.bat:" and a blank line, up to the next blank line.
  std::istringstream in(text.substr(text.find("\n\n", text.find("as fix.bat:")) + 2));
  std::string batch;
  for (std::string line; std::getline(in, line) && !line.empty();) batch += line.substr(2) + "\r\n";
  ASSERT_NE(batch.find("if errorlevel 1"), std::string::npos) << batch;
  const std::string cmd = std::getenv("TARNWICK_CMD");
  const std::string exe = cmd.substr(cmd.rfind(' ') + 1);
  const std::string ended = "tarnwick.exe ended with status ";
  const std::string not_corrected = "Some files were not corrected: see fix.log\n";
  struct Run {
    const char* what;
    bool not_ogg;  // a file that cannot be corrected
    bool log_is_a_folder;
    std::string tail;  // what the batch file prints last
  };
  for (const Run& run : {Run{"a file failed", true, false, ended + "1\n" + not_corrected},
                         Run{"the log refused", false, true, ended + "-3\n"},
                         Run{"every file corrected", false, false, kCompleted + fx("no_block_tagged").removed}}) {
    SCOPED_TRACE(run.what);
    fx_::TempDir dir;
    fs::create_directories(dir.file("sounds"));
    fx_::write_file(dir.file("sounds/a.ogg"), fx("no_block_tagged").bytes);
    if (run.not_ogg) fx_::write_file(dir.file("sounds/b.ogg"), fx("not_ogg").bytes);
    if (run.log_is_a_folder) fs::create_directories(dir.file("fix.log"));
    fs::copy_file(exe, dir.file("tarnwick.exe"));
    std::ofstream(dir.file("fix.bat"), std::ios::binary) << batch;
    // cmd's own status is the batch file's last one.
    const std::string line = "cd " + sh_quote(dir.path().string()) + " && wine cmd /c fix.bat >out.txt 2>&1 </dev/null";
    ASSERT_NE(std::system(line.c_str()), -1);
    const std::string out = lf(slurp(dir.file("out.txt")));
    EXPECT_TRUE(out.ends_with(run.tail)) << out;
  }
}

TEST(ManPage, EveryExampleDoesWhatItsTextSays) {
  const auto examples = man_examples();
  ASSERT_GE(examples.size(), 5u);
  for (const std::string& e : examples) run_example(e);
}

}  // namespace
}  // namespace tarnwick::e2e
