// The per-file policy: for every probe status, what correction ("-C"),
// correct-always ("-Y") and deletion ("-D", confirmed) do to the file and what
// reaches the console and the log.
#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

enum class Outcome {
  kReportOnly,   // the probe's report alone; file unchanged
  kFileDeleted,  // "File deleted."
  kRebuilt,      // header rebuilt, quiet probe good: "Correct ogg-comment completed."
  kPatched,      // patch, checksums, second report, "Correct ogg-comment completed."
  kCannot,       // "Can't correct ogg-comment."
};

struct Row {
  const char* fixture;
  bool cor, alws, del;  // -C, -Y, -D
  Outcome outcome;
};

using enum Outcome;
// clang-format off
const Row kRows[] = {
  // good files: deleted on request unless -Y; -Y with -C patches them
  {"good_reference_vendor",      0, 0, 0, kReportOnly  }, {"good_reference_vendor",      0, 0, 1, kFileDeleted },
  {"good_reference_vendor",      0, 1, 0, kReportOnly  }, {"good_reference_vendor",      0, 1, 1, kReportOnly  },
  {"good_reference_vendor",      1, 0, 0, kReportOnly  }, {"good_reference_vendor",      1, 0, 1, kFileDeleted },
  {"good_reference_vendor",      1, 1, 0, kPatched     }, {"good_reference_vendor",      1, 1, 1, kPatched     },
  {"good_other_vendor",          0, 0, 0, kReportOnly  }, {"good_other_vendor",          0, 0, 1, kFileDeleted },
  {"good_other_vendor",          0, 1, 0, kReportOnly  }, {"good_other_vendor",          0, 1, 1, kReportOnly  },
  {"good_other_vendor",          1, 0, 0, kReportOnly  }, {"good_other_vendor",          1, 0, 1, kFileDeleted },
  {"good_other_vendor",          1, 1, 0, kPatched     }, {"good_other_vendor",          1, 1, 1, kPatched     },
  // no record: rebuilt
  {"no_block_tagged",            0, 0, 0, kReportOnly  }, {"no_block_tagged",            0, 0, 1, kReportOnly  },
  {"no_block_tagged",            0, 1, 0, kReportOnly  }, {"no_block_tagged",            0, 1, 1, kReportOnly  },
  {"no_block_tagged",            1, 0, 0, kRebuilt     }, {"no_block_tagged",            1, 0, 1, kRebuilt     },
  {"no_block_tagged",            1, 1, 0, kRebuilt     }, {"no_block_tagged",            1, 1, 1, kRebuilt     },
  {"no_block_reference_vendor",  0, 0, 0, kReportOnly  }, {"no_block_reference_vendor",  0, 0, 1, kReportOnly  },
  {"no_block_reference_vendor",  0, 1, 0, kReportOnly  }, {"no_block_reference_vendor",  0, 1, 1, kReportOnly  },
  {"no_block_reference_vendor",  1, 0, 0, kRebuilt     }, {"no_block_reference_vendor",  1, 0, 1, kRebuilt     },
  {"no_block_reference_vendor",  1, 1, 0, kRebuilt     }, {"no_block_reference_vendor",  1, 1, 1, kRebuilt     },
  // the reference vendor's record that is not legal: rebuilt too
  {"not_legal_reference_vendor", 0, 0, 0, kReportOnly  }, {"not_legal_reference_vendor", 0, 0, 1, kReportOnly  },
  {"not_legal_reference_vendor", 0, 1, 0, kReportOnly  }, {"not_legal_reference_vendor", 0, 1, 1, kReportOnly  },
  {"not_legal_reference_vendor", 1, 0, 0, kRebuilt     }, {"not_legal_reference_vendor", 1, 0, 1, kRebuilt     },
  {"not_legal_reference_vendor", 1, 1, 0, kRebuilt     }, {"not_legal_reference_vendor", 1, 1, 1, kRebuilt     },
  // another vendor's record that is not legal: patched, never rebuilt
  {"not_legal_quality0",         0, 0, 0, kReportOnly  }, {"not_legal_quality0",         0, 0, 1, kReportOnly  },
  {"not_legal_quality0",         0, 1, 0, kReportOnly  }, {"not_legal_quality0",         0, 1, 1, kReportOnly  },
  {"not_legal_quality0",         1, 0, 0, kPatched     }, {"not_legal_quality0",         1, 0, 1, kPatched     },
  {"not_legal_quality0",         1, 1, 0, kPatched     }, {"not_legal_quality0",         1, 1, 1, kPatched     },
  // the probe failed: missing, too small, not Ogg, no comment header; -Y
  // changes nothing, as no correction can write such a file
  {"missing",                    0, 0, 0, kReportOnly  }, {"missing",                    0, 0, 1, kReportOnly  },
  {"missing",                    0, 1, 0, kReportOnly  }, {"missing",                    0, 1, 1, kReportOnly  },
  {"missing",                    1, 0, 0, kCannot      }, {"missing",                    1, 0, 1, kCannot      },
  {"missing",                    1, 1, 0, kCannot      }, {"missing",                    1, 1, 1, kCannot      },
  {"too_small",                  0, 0, 0, kReportOnly  }, {"too_small",                  0, 0, 1, kReportOnly  },
  {"too_small",                  0, 1, 0, kReportOnly  }, {"too_small",                  0, 1, 1, kReportOnly  },
  {"too_small",                  1, 0, 0, kCannot      }, {"too_small",                  1, 0, 1, kCannot      },
  {"too_small",                  1, 1, 0, kCannot      }, {"too_small",                  1, 1, 1, kCannot      },
  {"not_ogg",                    0, 0, 0, kReportOnly  }, {"not_ogg",                    0, 0, 1, kReportOnly  },
  {"not_ogg",                    0, 1, 0, kReportOnly  }, {"not_ogg",                    0, 1, 1, kReportOnly  },
  {"not_ogg",                    1, 0, 0, kCannot      }, {"not_ogg",                    1, 0, 1, kCannot      },
  {"not_ogg",                    1, 1, 0, kCannot      }, {"not_ogg",                    1, 1, 1, kCannot      },
  {"no_comment_header",          0, 0, 0, kReportOnly  }, {"no_comment_header",          0, 0, 1, kReportOnly  },
  {"no_comment_header",          0, 1, 0, kReportOnly  }, {"no_comment_header",          0, 1, 1, kReportOnly  },
  {"no_comment_header",          1, 0, 0, kCannot      }, {"no_comment_header",          1, 0, 1, kCannot      },
  {"no_comment_header",          1, 1, 0, kCannot      }, {"no_comment_header",          1, 1, 1, kCannot      },
};
// clang-format on

Case policy_case(const Row& r) {
  const Fixture& f = fx(r.fixture);
  const std::string name = "a.ogg";
  const std::string c0 = con(r.fixture, name);
  const std::string l0 = log_of(r.fixture, name);
  Case c;
  c.name = std::string(r.fixture) + (r.cor ? "_C" : "") + (r.alws ? "_Y" : "") + (r.del ? "_D" : "");
  c.args = {"-lrun.log"};
  if (r.cor) c.args.push_back("-C");
  if (r.alws) c.args.push_back("-Y");
  if (r.del) c.args.push_back("-D");
  c.args.push_back(name);
  if (r.del) c.input = "y\n";
  if (f.exists) c.files = {file(name, f.bytes)};
  c.log = "run.log";
  std::string out = c0;
  std::string log = l0;
  switch (r.outcome) {
    case kReportOnly:
      break;
    case kFileDeleted:
      out += kDeleted;
      log += kDeleted;
      c.after = {deleted(name)};
      break;
    case kRebuilt:
      out += kCompleted + f.removed;
      log += kCompleted + f.removed;
      c.after = {becomes(name, f.corrected)};
      break;
    case kPatched:
      out += good_con(r.fixture, name) + kCompleted;
      log += good_log(r.fixture, name) + kCompleted;
      c.after = {becomes(name, f.corrected)};
      break;
    case kCannot:
      out += kCantCorrect;
      log += kCantCorrect;
      break;
  }
  c.out = (r.del ? kPrompt : "") + out;
  c.log_body = log;
  // A file that cannot be read, or not corrected as asked, ends the run with
  // status 1; a report of a file that is not Ogg is what was asked.
  c.status = r.outcome == kCannot || !f.exists ? 1 : 0;
  return c;
}

std::vector<Case> policy_table() {
  std::vector<Case> v;
  for (const Row& r : kRows) v.push_back(policy_case(r));
  return v;
}
TARNWICK_E2E_SUITE(Policy, policy_table());

// Rebuilds and patches that fail: the file stays as it is, and a failed
// rebuild is not followed by a patch.
std::vector<Case> failures() {
  const std::string r1 = con("no_block_tagged", "a.ogg");
  const std::string r3 = con("not_legal_quality0", "a.ogg");
  const std::string r90 = con("not_legal_reference_vendor", "a.ogg");
  // A folder under the temporary file's name makes the rebuild fail before it writes.
  const Entry blocker = dir("a.ogg~.tmp");
  const std::string no_tmp = "!!! Error opening new_file: a.ogg~.tmp\n" + kIsFolder;
  const auto six = fx_::make_record(1, 2, 3, 4, 5, 6);
  return {
      {.name = "rebuild_fails",
       .args = {"-C", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), blocker},
       .out = r1 + no_tmp + kCantCorrect,
       .status = 1},
      {.name = "rebuild_fails_with_Y",
       .args = {"-C", "-Y", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged"), blocker},
       .out = r1 + no_tmp + kCantCorrect,
       .status = 1},
      {.name = "rebuild_fails_90",
       .args = {"-C", "a.ogg"},
       .files = {ogg("a.ogg", "not_legal_reference_vendor"), blocker},
       .out = r90 + no_tmp + kCantCorrect,
       .status = 1},
      // A record that is not legal, given in the arguments: the rebuild
      // writes it (the file grows), and says the file is still not legal.
      {.name = "rebuild_not_legal",
       .args = {"--correct=1;2;3;4;5;6", "a.ogg"},
       .files = {ogg("a.ogg", "no_block_tagged")},
       .out = r1 + kCorrectError + fx("no_block_tagged").removed,
       .after = {becomes("a.ogg", with_record("no_block_tagged", six))}},
      {.name = "patch_read_only",
       .args = {"-C", "a.ogg"},
       .files = {read_only("a.ogg", fx("not_legal_quality0").bytes)},
       .out = r3 + "!!! Error opening file: a.ogg\n" + kNoAccess + kCantCorrect,
       .status = 1,
       .needs = Needs::kNonRoot},
      {.name = "rebuild_read_only",
       .args = {"-C", "a.ogg"},
       .files = {read_only("a.ogg", fx("no_block_tagged").bytes)},
       .out = r1 + "!!! Error opening file: a.ogg\n" + kNoAccess + kCantCorrect,
       .status = 1,
       .needs = Needs::kNonRoot},
  };
}
TARNWICK_E2E_SUITE(PolicyFailures, failures());

// Real encoder output: another vendor, no record, so it is rebuilt.
std::vector<Case> real_files() {
  std::vector<Case> v;
  for (const std::string name : {"tone_mono.ogg", "tone_stereo.ogg"}) {
    const Bytes b = data_file(name);
    const std::string size = "file:" + name + " size: " + std::to_string(b.size()) + " \n";
    const Bytes fixed = rebuilt(b, fx_::initial_record());
    if (!pages_sound(fixed)) throw std::logic_error("expected rebuild of " + name + " is unsound");
    const std::string stem = name.substr(0, name.size() - 4);
    v.push_back({.name = stem + "_probe",
                 .args = {"-I", name},
                 .files = {file(name, b)},
                 .out = size + "vendor: Xiph.Org libVorbis I 20200704 (Reducing Environment)\n"
                               "Warning: !!! File can't edit from Vantorel.exe\n"
                               "No ogg-comment or invalid version.\n"});
    v.push_back({.name = stem + "_correct",
                 .args = {"-C", "-Y", name},
                 .files = {file(name, b)},
                 .out = size + "No ogg-comment or invalid version.\n" + kCompleted,
                 .after = {becomes(name, fixed)}});
    const auto talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
    v.push_back({.name = stem + "_correct_hex",
                 .args = {"-CH" + hex_of(talk), name},
                 .files = {file(name, b)},
                 .out = size + "No ogg-comment or invalid version.\n" + kCompleted,
                 .after = {becomes(name, rebuilt(b, talk))}});
  }
  return v;
}
TARNWICK_E2E_SUITE(PolicyRealFiles, real_files());

}  // namespace
}  // namespace tarnwick::e2e
