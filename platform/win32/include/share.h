// Sharing modes of the C run time's _sopen family: what an open denies to
// every other open of the same file, in this process or another one.
#pragma once

#define _SH_DENYRW 0x10  // no other open may read or write
#define _SH_DENYWR 0x20  // no other open may write
#define _SH_DENYRD 0x30  // no other open may read
#define _SH_DENYNO 0x40  // others may read and write
#define _SH_SECURE 0x80  // read-only sharing for a reading open, deny-all otherwise
