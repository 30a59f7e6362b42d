// The IP helper library by its Windows header name.
#pragma once

#include <winsock2.h>

#include "winsim/iphelper.h"
