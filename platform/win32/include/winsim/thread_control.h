// Stand-in only: test controls for threads, tokens and tick counts. Module
// code never includes this.
#pragma once

#include <string>

#include "winsim/types.h"

namespace winsim {

// --- tick counts ---

// From now on GetTickCount64 answers `now` (GetTickCount its low 32 bits)
// and moves only by AdvanceTicks, so a test can walk up to the 32-bit wrap.
void UseManualTicks(ULONGLONG now);
void AdvanceTicks(ULONGLONG milliseconds);
// Back to the machine's real clock.
void UseRealTicks();

// --- tokens ---

// A new primary token for the user (an open handle the caller closes).
HANDLE CreateTestToken(const std::wstring& userName);
// The user of a token handle; empty when the handle is not a token.
std::wstring TokenUserName(HANDLE token);
// The user the calling thread is impersonating; empty when it runs as the
// process.
std::wstring ImpersonatedUser();

// --- fault injection (one shot each) ---

enum class TokenCall { OpenThreadToken, ImpersonateLoggedOnUser, RevertToSelf, DuplicateToken };
// Where the next failing call is taken: on the thread that asks, or on the
// first other thread that makes the call.
enum class FaultThread { This, Other };
// The next such call (on the chosen thread) fails with `error` as its last
// error and changes nothing.
void FailNextTokenCall(TokenCall call, DWORD error, FaultThread where = FaultThread::This);
// The next thread start on this thread fails: _beginthreadex returns 0 with
// errno = `errnoValue`, CreateThread null with ERROR_NOT_ENOUGH_MEMORY.
void FailNextThreadStart(int errnoValue);
// Drops faults that were armed and not used.
void ClearInjectedFaults();

// --- inspection ---

// The Linux nice value of a thread made by the stand-in (what the scheduler
// really got), or of the calling thread for GetCurrentThread().
int ThreadNiceValue(HANDLE thread);
// True when the process may lower nice values again, so priorities are
// applied to the scheduler; false when they are only recorded.
bool ThreadPrioritiesApplied();

}  // namespace winsim
