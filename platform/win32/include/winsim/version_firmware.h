// Windows version queries, firmware tables, shutdown and restart.
#pragma once

#include "winsim/types.h"
