// The six values of a record, as the command line gives them.
#pragma once

#include "record/values.h"

namespace tarnwick {

// Reads "%d;%f;%f;%f;%d;%f" (the text after "-C", or a "--correct" value) as
// scanf would: white space is skipped before each number, each ";" must stand
// right after the number before it, and anything after the sixth is left.
// Infinities and NaNs are read by the program's own rules rather than the C
// runtime's, so that every build gives the same bits for them; an integer is
// taken from INT32_MIN to UINT32_MAX and keeps its low 32 bits. The sound
// type (the fifth) may also be written in hexadecimal after "0x" or "0X", up
// to 0xFFFFFFFF, as a bit set usually is. True when all
// six were read; `v` is then the values as read, and is not to be used
// otherwise.
bool read_record_values(const char* s, RecordValues& v);

}  // namespace tarnwick
