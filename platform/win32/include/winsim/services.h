// The service control manager and the filter manager.
#pragma once

#include "winsim/types.h"
