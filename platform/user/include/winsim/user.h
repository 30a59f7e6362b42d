// user32 and the terminal-services message box: the assertion box.
//
// The simulated machine has nobody at the screen. Every box is recorded in
// the machine root and answered from a list that a test scripts there:
//
//   "message-boxes.log"         one line per box shown (see MessageBoxRecord)
//   "message-box-answers.txt"   the scripted answers, one per line, used up
//                               in order, one per box: a decimal ID_ value or
//                               its name ("IDIGNORE", or "ignore")
//   "window-station-invisible"  when present, the process's window station
//                               is not visible (a service's); default visible
//
// With no scripted answer a box gets the answer that leaves things as they
// are, as for a box nobody can see: IDOK for MB_OK, IDIGNORE for
// MB_ABORTRETRYIGNORE, IDNO for MB_YESNO, IDCANCEL for the sets that have a
// Cancel button. So an unattended assertion box never aborts the process.
// An answer line that cannot be read fails the call (0, ERROR_INVALID_DATA).
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"
#include "winsim/window.h"

// --- character case ---

// Upper-cases `length` characters in place with the system's case mapping
// (terminators included, if any); returns the number of characters
// processed, 0 for a null buffer.
DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length);

// --- message boxes ---
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONSTOP MB_ICONERROR
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
// Answers of WTSSendMessageW: no answer within the time limit, or not waited for.
#define IDTIMEOUT 32000
#define IDASYNC 32001

// Returns the ID_ of the chosen button, 0 on failure.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// As MessageBoxA, from any thread, recorded as "MessageBoxExW"; the caption
// defaults to "Error". The language picks the buttons' texts on Windows and
// changes nothing here.
int WINAPI MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId);

// --- window stations ---
#define UOI_FLAGS 1
#define WSF_VISIBLE 0x0001L

typedef struct tagUSEROBJECTFLAGS {
    BOOL fInherit;
    BOOL fReserved;
    DWORD dwFlags;
} USEROBJECTFLAGS, *PUSEROBJECTFLAGS;

// A handle that need not be closed, as on Windows.
HWINSTA WINAPI GetProcessWindowStation();
// Only UOI_FLAGS is served: WSF_VISIBLE unless the machine says otherwise.
// A short buffer fails with ERROR_INSUFFICIENT_BUFFER and sets *needed.
BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length, LPDWORD needed);

// --- terminal services ("wtsapi32.dll", and "kernel32.dll" for the session id) ---
#define WTS_CURRENT_SERVER_HANDLE ((HANDLE) nullptr)

// The session attached to the physical console: 1 on the simulated machine.
DWORD WINAPI WTSGetActiveConsoleSessionId();
// Shows a box in the session. The lengths are in bytes, as on Windows. With
// wait set, *response is the answer (IDTIMEOUT when a time limit is given
// and nothing is scripted); without it IDASYNC.
BOOL WINAPI WTSSendMessageW(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength, LPWSTR message,
                            DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait);

// --- machine side, for tests: module code never calls these ---
namespace winsim {

// One line of "message-boxes.log": the fields below in this order, separated
// by tabs, with backslash, tab, CR and LF in texts written as \\ \t \r \n.
// `api` is the function that showed the box; `session` is 0 for MessageBox;
// style is written as 0x%08X; answer is the ID_ given back (0 on failure).
struct MessageBoxRecord {
    std::string api;
    DWORD session = 0;
    UINT style = 0;
    int answer = 0;
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
};

// The boxes shown on this machine so far, oldest first.
std::vector<MessageBoxRecord> RecordedMessageBoxes();
// Appends answers (ID_ values) to the machine's scripted list.
void ScriptMessageBoxAnswers(const std::vector<int>& answers);
// Makes the process's window station visible or not.
void SetWindowStationVisible(bool visible);

}  // namespace winsim
