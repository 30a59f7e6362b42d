// OLE start-up of a thread: COM in the single-threaded apartment plus OLE's
// own services (clipboard, drag and drop).
#pragma once

#include <objbase.h>

// Initialises COM on the thread as CoInitializeEx with the apartment model
// does (S_OK, S_FALSE when already, RPC_E_CHANGED_MODE for a free-threaded
// thread). The reserved argument must be null (E_INVALIDARG otherwise).
HRESULT WINAPI OleInitialize(LPVOID reserved);
void WINAPI OleUninitialize();
