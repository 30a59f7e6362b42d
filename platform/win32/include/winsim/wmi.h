// COM initialisation, BSTR, VARIANT and the WMI locator and services.
#pragma once

#include "winsim/types.h"
