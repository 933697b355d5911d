#include "ogg/page.h"
#include <gtest/gtest.h>
