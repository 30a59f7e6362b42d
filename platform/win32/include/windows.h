// The Windows stand-in: the subset of the Win32 API that our modules call,
// with Windows' names, types and results, implemented over Linux. Written from
// the documented behaviour; only what the modules call is declared here.
#pragma once

#include "winsim/types.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/loader.h"
#include "winsim/user.h"
#include "winsim/time.h"
#include "winsim/crypto.h"
#include "winsim/threads.h"
#include "winsim/registry.h"
#include "winsim/security.h"
#include "winsim/nls.h"
#include "winsim/files.h"
#include "winsim/console.h"
#include "winsim/accounts.h"
#include "winsim/processes.h"
#include "winsim/services.h"
#include "winsim/wmi.h"
#include "winsim/version_firmware.h"
#include "winsim/system_info.h"
#include "winsim/shutdown.h"
#include "winsim/file_security.h"
