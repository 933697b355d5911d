#include "frontend/options.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "handling/settings.h"
#include "platform/platform.h"
#include "record/report.h"

namespace tarnwick {
namespace {

constexpr std::array<Option, 13> kOptions = {{
    {OptionId::kInput, nullptr, "", "inp_file"},
    {OptionId::kConfigFile, "cfg_file", "f", nullptr},
    {OptionId::kLogFile, "log_file", "l", "log_file"},
    {OptionId::kFolder, "folder", "F", nullptr},
    {OptionId::kBat, "bat", "B", nullptr},
    {OptionId::kCorrect, "correct", "C", nullptr},
    {OptionId::kCorrectHex, "correcthex", "", nullptr},
    {OptionId::kDelete, "delete", "D", nullptr},
    {OptionId::kInfo, "info", "I", nullptr},
    {OptionId::kYes, "yes", "Y", nullptr},
    {OptionId::kJobs, "jobs", "j", nullptr},
    {OptionId::kHelp, "help", "h?", "help"},
    {OptionId::kVersion, "version", "", nullptr},
}};

}  // namespace

const Option* find_long_option(std::string_view name) {
  for (const Option& o : kOptions)
    if (o.long_name != nullptr && name == o.long_name) return &o;
  return nullptr;
}

const Option* find_short_option(char letter) {
  for (const Option& o : kOptions)
    if (letter != '\0' && std::string_view(o.letters).find(letter) != std::string_view::npos) return &o;
  return nullptr;
}

const Option* find_config_key(std::string_view key) {
  for (const Option& o : kOptions)
    if (o.config_key != nullptr && key == o.config_key) return &o;
  return nullptr;
}

const char* const mod_ver = "Quillarn v.0.07 build 2015.0204";

// Follows the line that names the program.
const char* const help_msg =
    "Usage: tarnwick -<command><value>...--<command>=<value>...[file.ogg]\n"
    "\n"
    "Commands:\n"
    "-l,--log_file\t\t- enable log file (max len 255) default: tarnwick.log;\n"
    "-C,--correct\t\t- correct ogg comment (to default);\n"
    "-Cq;mid;mad;bv;gt;maid , --correct=q;mid;mad;bv;gt;maid -\n"
    " correct ogg comment to value Quality;MinDist;MaxDist;BaseVolume;GameTypes;MaxAIDist;\n"
    "-CHxxxxxxxxxxxxxxxx , --correcthex=xxxxxxxxxxxxxxxx -\n"
    " correct ogg comment to xxxxxxx value (xx - HEX dump 48 chars/24 Bytes);\n"
    "-D,--delete\t\t- delete file(s) if ogg comment correct !!!;\n"
    "-F,--folder\t\t- scan files in folder (max len 255);\n"
    "-I,--info\t\t- output comment info;\n"
    "-IH\t\t\t- output comment info in HEX;\n"
    "-Y,--yes\t\t- correcting ogg comment always;\n"
    "-jN,--jobs=N\t\t- handle N files at once (1-64);\n"
    "--version\t\t- show the program's version;\n"
    "-h,--help\t\t- show this screen.\n"
    "\n";

void print_help() {
  std::printf("%s\n", mod_ver);
  std::printf("%s - fix comment in ogg file(s)\n", platform::kProgramName);
  std::fputs(help_msg, stdout);
}

void show_help() {
  print_help();
  std::fflush(stdout);
  std::exit(0);
}

void show_version() {
  std::printf("tarnwick %s\n", TARNWICK_VERSION);
  std::fflush(stdout);
  std::exit(0);
}

void show_error_cmd(const char* err) {
  std::printf("%s\n", mod_ver);
  std::printf("ERROR:UNKNOWN COMMAND: %s\n", out_name(err).c_str());
  std::puts("TRY '-h' FOR HELP");
}

std::string out_name(std::string_view text) { return shown_on(con_terminal, text); }

void lower_string(char* str) {
  for (; *str != '\0'; ++str) {
    if (*str >= 'A' && *str <= 'Z') *str = static_cast<char>(*str - 'A' + 'a');
  }
}

}  // namespace tarnwick
