// The Ogg page walker. Mode 1 recomputes every page checksum and corrects the
// wrong ones in place; mode 2 copies the file page by page into "<name>~.tmp",
// rebuilding each page that begins a Vorbis comment header so that the header
// holds exactly one comment, the target record, then puts the copy in place
// of the input.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// The replacement comment list: count 1, length 24, then the record.
extern std::array<std::uint8_t, 32> ogg_corr_N;

// 0 when the walk reached the end of the file, -1 after any error (reported
// on the console where it happened).
int oggnav(const char* fname, int mod);

}  // namespace tarnwick
