// Object security by name and handle (see winsim/security.h and winsim/file_security.h).
// The stand-in declares these with the rest of the API in windows.h; the
// header exists so that code includes what it would include on Windows.
#pragma once

#include <windows.h>
