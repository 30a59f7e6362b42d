// The rich edit control's interface, as Windows programs include it.
#pragma once

#include "winsim/richedit.h"
