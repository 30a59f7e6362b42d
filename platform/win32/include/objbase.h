// COM basics: initialisation, instances and the task allocator.
#pragma once

#include <windows.h>

#include "winsim/shell.h"
