#include "record/record.h"

namespace tarnwick {

Record ogg_corr = kInitialRecord;

}  // namespace tarnwick
