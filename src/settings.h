// The run settings, the target record and the one writer of messages. They are
// process-wide: the command line and the configuration file fill them before
// any file is handled; afterwards only the folder scan rewrites `path`.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace tarnwick {

// A path text: a 255-byte buffer that holds at most 254 characters.
inline constexpr std::size_t kPathBuf = 255;
inline constexpr std::size_t kPathMax = kPathBuf - 1;
using PathText = std::array<char, kPathBuf>;

extern PathText inp_file;
extern PathText inp_Folder;
extern PathText log_file;
extern PathText config_file;
extern PathText path;

extern std::uint8_t del_file;
extern std::uint8_t cor_file;  // 0 none, 1 with the current record, 2 record from the arguments
extern std::uint8_t cor_alws;
extern std::int8_t info_ogg;  // 0, 1 or 2
extern std::uint8_t bat_log;  // accepted, read by nothing

// The open log, or null. The run driver owns the stream; this is its shared view.
extern std::FILE* flog;
extern std::time_t log_time;
extern std::tm tml;

// The sound parameter record the program writes: six little-endian 32-bit
// fields in file order.
inline constexpr std::size_t kRecordSize = 24;
using Record = std::array<std::uint8_t, kRecordSize>;
inline constexpr Record kInitialRecord = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x41,
                                          0x00, 0x00, 0x80, 0x3F, 0x80, 0x00, 0x00, 0x08, 0x00, 0x00, 0xC0, 0x41};
extern Record ogg_corr;

// Copies `src` into a path text, cut to 254 characters.
void set_text(PathText& dst, std::string_view src);
inline bool is_empty(const PathText& t) { return t[0] == '\0'; }

// Writes one message to the console when `mod` is non-zero, then to `fp`
// when it is not null. Adds no line end and flushes neither stream.
void output_log(char mod, std::FILE* fp, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Back to the state the program starts in (tests run several runs in one process).
void reset_settings();

}  // namespace tarnwick
