// Winsock name resolution by its Windows header name (declared with the rest
// of Winsock).
#pragma once

#include <winsock2.h>
