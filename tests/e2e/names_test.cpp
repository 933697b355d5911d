// File, folder, log and configuration file names beyond ASCII: Latin accents,
// Cyrillic and CJK, given on the command line, found by the folder scan and
// named in a configuration file. Every name must reach the file system, the
// console and the log as the same UTF-8 bytes, on Linux (where names are
// bytes) and on Windows (where the program runs in the UTF-8 code page).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

// The expected texts are the UTF-8 bytes of these literals.
static_assert(std::string_view("é").size() == 2 && std::string_view("音").size() == 3);

// "х" (D1 85) and "Р" (D0 A0) hold bytes that a Latin-1 reading would take for
// white space: a configuration value must not end inside them.
const std::string kCafe = "café.ogg";
const std::string kStep = "звуки/шаг.ogg";
const std::string kRustle = "звуки/шорох.ogg";
const std::string kFootstep = "音/足音.ogg";
const std::string kRoar = "音/効果/Рёв.OGG";

// A relative path as given on the command line, with the platform's separator.
std::string given(const std::string& rel) {
  std::string s;
  for (const char c : rel) s += c == '/' ? std::string("{S}") : std::string(1, c);
  return s;
}

// A file's full name as the folder scan builds it from the case folder.
std::string full(const std::string& rel) { return "{D}{S}" + given(rel); }

std::vector<Case> single_files() {
  return {
      // Rebuilt through "café.ogg~.tmp" and the replace.
      {.name = "rebuild_latin",
       .args = {"-C", "-lжурнал.log", kCafe},
       .files = {ogg(kCafe, "no_block_tagged")},
       .out = con("no_block_tagged", kCafe) + kCompleted + fx("no_block_tagged").removed,
       .log = "журнал.log",
       .log_body = log_of("no_block_tagged", kCafe) + kCompleted + fx("no_block_tagged").removed,
       .after = {becomes(kCafe, fx("no_block_tagged").corrected)}},
      // Patched in place; the log lies in a folder of a CJK name. A long
      // option's name ignores case, its value keeps every byte.
      {.name = "patch_cyrillic_log_in_cjk_folder",
       .args = {"--LOG_FILE=音/Журнал.log", "-C", given(kStep)},
       .files = {ogg(kStep, "not_legal_quality0"), dir("音")},
       .out = con("not_legal_quality0", given(kStep)) + good_con("not_legal_quality0", given(kStep)) + kCompleted,
       .log = "音/Журнал.log",
       .log_body =
           log_of("not_legal_quality0", given(kStep)) + good_log("not_legal_quality0", given(kStep)) + kCompleted,
       .after = {becomes(kStep, fx("not_legal_quality0").corrected)}},
      {.name = "delete_cjk",
       .args = {"-D", "-l設定.log", given(kFootstep)},
       .input = "y\n",
       .files = {ogg(kFootstep, "good_reference_vendor")},
       .out = kPrompt + con("good_reference_vendor", given(kFootstep)) + kDeleted,
       .log = "設定.log",
       .log_body = log_of("good_reference_vendor", given(kFootstep)) + kDeleted,
       .after = {deleted(kFootstep)}},
      {.name = "missing_file",
       .args = {"-lжурнал.log", "нет.ogg"},
       .out = con("missing", "нет.ogg"),
       .status = 1,
       .log = "журнал.log",
       .log_body = log_of("missing", "нет.ogg")},
  };
}
TARNWICK_E2E_SUITE(NamesFile, single_files());

// café.ogg and 足音.ogg have no record, шаг.ogg one that is not legal, Рёв.OGG
// (in a third level) a good one; a text file of a CJK name is passed over.
std::vector<Entry> tree() {
  return {ogg(kCafe, "no_block_tagged"), ogg(kStep, "not_legal_quality0"), ogg(kFootstep, "no_block_tagged"),
          ogg(kRoar, "good_reference_vendor"), file("音/メモ.txt", std::string("не звук\n"))};
}

std::vector<Case> scans() {
  std::vector<Case> v;
  {
    // Every name the listing yields is found and corrected. The log's own
    // name is plain, so that a listing fault shows on its own.
    Case c{
        .name = "correct_tree", .args = {"-C", "-F", "-lrun.log"}, .files = tree(), .log = "run.log", .blocks = true};
    for (const auto& [rel, key] : std::vector<std::pair<std::string, std::string>>{{kCafe, "no_block_tagged"},
                                                                                   {kStep, "not_legal_quality0"},
                                                                                   {kFootstep, "no_block_tagged"},
                                                                                   {kRoar, "good_reference_vendor"}}) {
      const std::string name = full(rel);
      c.out += con(key, name);
      c.log_body += log_of(key, name);
      if (key == "not_legal_quality0") {
        c.out += good_con(key, name);
        c.log_body += good_log(key, name);
      }
      if (key != "good_reference_vendor") {
        c.out += kCompleted + fx(key).removed;
        c.log_body += kCompleted + fx(key).removed;
        c.after.push_back(becomes(rel, fx(key).corrected));
      }
    }
    c.out += handled({.written = 3, .good = 4});
    c.log_body += handled({.written = 3, .good = 4});
    v.push_back(c);
  }
  // A folder named by a relative and by an absolute name.
  v.push_back({.name = "subfolder_cjk",
               .args = {"-D", "-F音"},
               .input = "y\n",
               .files = tree(),
               .out = kPrompt + con("no_block_tagged", full(kFootstep)) + con("good_reference_vendor", full(kRoar)) +
                      kDeleted + handled({.deleted = 1, .no_block = 1}),
               .after = {deleted(kRoar)},
               .blocks = true,
               .out_prefix = kPrompt});
  v.push_back({.name = "absolute_cyrillic",
               .args = {"--folder={D}{S}звуки"},
               .files = tree(),
               .out = con("not_legal_quality0", full(kStep)),
               .blocks = true});
  return v;
}
TARNWICK_E2E_SUITE(NamesScan, scans());

// Names as long as a Linux file system allows (255 bytes). Where
// "<name>~.tmp" would pass 255 bytes the rebuild's copy takes a shorter name,
// which a later run finds again; no temporary file may stay behind either
// way (the runner fails on any file the case does not name).
std::string long_name(std::size_t bytes, char fill) { return std::string(bytes - 4, fill) + ".ogg"; }

// The shorter temporary name, worked out here on its own: the name's first
// 233 bytes, "~", the 64-bit FNV-1a hash of the whole name in lower-case hex,
// then "~.tmp", 255 bytes in all.
std::string short_temp(const std::string& name) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  static const char kHex[] = "0123456789abcdef";
  std::string hash;
  for (int shift = 60; shift >= 0; shift -= 4) hash += kHex[(h >> shift) & 15];
  return name.substr(0, 233) + "~" + hash + "~.tmp";
}

std::vector<Case> longest_names() {
  std::vector<Case> v;
  // 251 bytes, the first that needs the shorter name: see reasons_test.cpp.
  for (const std::size_t bytes : {250, 254, 255}) {
    const std::string name = long_name(bytes, 'a');
    v.push_back({.name = "rebuilt_name_of_" + std::to_string(bytes),
                 .args = {"-C", name},
                 .files = {ogg(name, "no_block_tagged")},
                 .out = con("no_block_tagged", name) + kCompleted + fx("no_block_tagged").removed,
                 .after = {becomes(name, fx("no_block_tagged").corrected)},
                 .needs = Needs::kLinux});
  }
  // What a killed run left under the shorter name: beside a good file it is
  // cleared, and where the file is rebuilt it is removed first.
  struct Leftover {
    std::string key;
    std::size_t bytes;
    std::string left;
  };
  for (const Leftover& l : {Leftover{"good_reference_vendor", 254, "old content"},
                            Leftover{"no_block_reference_vendor", 255, "left by a killed run"}}) {
    const std::string name = long_name(l.bytes, 'g');
    Case c{.name = "leftover_under_short_temp_name_" + l.key,
           .args = {"-C", name},
           .files = {ogg(name, l.key), file(short_temp(name), l.left)},
           .out = con(l.key, name),
           .after = {deleted(short_temp(name))},
           .needs = Needs::kLinux};
    if (l.key == "no_block_reference_vendor") {
      c.out += kCompleted;
      c.after.push_back(becomes(name, fx(l.key).corrected));
    }
    v.push_back(c);
  }
  return v;
}
TARNWICK_E2E_SUITE(NamesLongest, longest_names());

std::vector<Case> configs() {
  return {
      {.name = "short_form",
       .args = {"-C", "-f設定.cfg"},
       .files = {ogg(kRustle, "no_block_tagged"),
                 file("設定.cfg", "inp_file = " + kRustle + "\nlog_file = журнал.log\n")},
       .out = "Config file: 設定.cfg\n" + con("no_block_tagged", kRustle) + kCompleted + fx("no_block_tagged").removed,
       .log = "журнал.log",
       .log_body = log_of("no_block_tagged", kRustle) + kCompleted + fx("no_block_tagged").removed,
       .after = {becomes(kRustle, fx("no_block_tagged").corrected)}},
      // The entries name paths from the working folder, not from the file's own.
      {.name = "long_form_in_cjk_folder",
       .args = {"--cfg_file=" + given("音/設定.cfg"), "-C"},
       .files = {ogg(kRoar, "not_legal_quality0"),
                 file("音/設定.cfg", "inp_file=" + kRoar + "\r\nlog_file=音/効果/記録.log\r\n")},
       .out = con("not_legal_quality0", kRoar) + good_con("not_legal_quality0", kRoar) + kCompleted,
       .log = "音/効果/記録.log",
       .log_body = log_of("not_legal_quality0", kRoar) + good_log("not_legal_quality0", kRoar) + kCompleted,
       .after = {becomes(kRoar, fx("not_legal_quality0").corrected)}},
  };
}
TARNWICK_E2E_SUITE(NamesConfig, configs());

// Names of more than 254 characters, through nested folders, are used whole
// wherever they are given.
const std::string kLongSound = std::string(150, 'a') + "/" + std::string(150, 'b') + "/c.ogg";
const std::string kLongLog = std::string(150, 'l') + "/" + std::string(150, 'm') + ".log";
const std::string kLongCfg = std::string(150, 'k') + "/" + std::string(150, 'j') + ".cfg";

std::vector<Case> long_names() {
  return {
      // A rebuild puts a copy in the file's place, past Windows' 260
      // characters too.
      {.name = "file_corrected",
       .args = {"-C", "-lrun.log", given(kLongSound)},
       .files = {ogg(kLongSound, "no_block_tagged")},
       .out = con("no_block_tagged", given(kLongSound)) + kCompleted + fx("no_block_tagged").removed,
       .log = "run.log",
       .log_body = log_of("no_block_tagged", given(kLongSound)) + kCompleted + fx("no_block_tagged").removed,
       .after = {becomes(kLongSound, fx("no_block_tagged").corrected)}},
      {.name = "log",
       .args = {"-l" + given(kLongLog), "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir(std::string(150, 'l'))},
       .out = con("good_reference_vendor", "a.ogg"),
       .log = kLongLog,
       .log_body = log_of("good_reference_vendor", "a.ogg")},
      {.name = "config_naming_file_and_log",
       .args = {"-C", "-f" + given(kLongCfg)},
       .files = {ogg(kLongSound, "not_legal_quality0"), dir(std::string(150, 'l')),
                 file(kLongCfg, "inp_file = " + kLongSound + "\nlog_file = " + kLongLog + "\n")},
       .out = "Config file: " + given(kLongCfg) + "\n" + con("not_legal_quality0", kLongSound) +
              good_con("not_legal_quality0", kLongSound) + kCompleted,
       .log = kLongLog,
       .log_body = log_of("not_legal_quality0", kLongSound) + good_log("not_legal_quality0", kLongSound) + kCompleted,
       .after = {becomes(kLongSound, fx("not_legal_quality0").corrected)}},
      {.name = "config_missing",
       .args = {"--cfg_file=" + given(kLongCfg), "a.ogg"},
       .files = {ogg("a.ogg", "good_reference_vendor"), dir(std::string(150, 'k'))},
       .out = "Config file " + given(kLongCfg) + " not found.\n" + kMissing + con("good_reference_vendor", "a.ogg")},
  };
}
TARNWICK_E2E_SUITE(NamesLong, long_names());

}  // namespace
}  // namespace tarnwick::e2e
