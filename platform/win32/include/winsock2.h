// Winsock 2 by its Windows header name.
#pragma once

#include <windows.h>

#include "winsim/winsock.h"
