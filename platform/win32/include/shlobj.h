// The shell namespace and special folders (see winsim/shell.h).
#pragma once

#include <windows.h>

#include "winsim/shell.h"
#include "winsim/shell_browse.h"
#include "winsim/shell_notify.h"
