#include "record/rebuild.h"
#include <gtest/gtest.h>
