// Stack traces of the calling thread, through DbgHelp ("dbghelp.dll")
// loaded at run time.
#pragma once

namespace Common {

// What a frame's text shows besides its symbol.
inline constexpr unsigned kStackTraceAddress = 0x01;     // the program counter first
inline constexpr unsigned kStackTraceSourceLine = 0x02;  // source file and line when known

// Called for each frame with its number (from 0, the capturing function's
// own frame) and its text; returning false ends the walk.
using StackFrameCallback = bool (*)(void* context, unsigned frame, const char* text);

// Walks the calling thread's stack from this function outwards and reports
// up to `maxFrames` frames. Frames outside any module are skipped and not
// counted. Walks of all threads are serialised, as DbgHelp is single-threaded.
// Returns false when the walk cannot start (no callback, DbgHelp or its
// functions missing, symbol handler refused).
bool CaptureStackTrace(unsigned options, unsigned maxFrames, StackFrameCallback callback, void* context);

}  // namespace Common
