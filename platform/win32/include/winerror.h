// System error codes that only some callers test, beyond those every
// program sees through <windows.h>.
#pragma once

#include <windows.h>

// Why LogonUserW refused an account whose password is right.
#define ERROR_ACCOUNT_RESTRICTION 1327L
#define ERROR_ACCOUNT_DISABLED 1331L
#define ERROR_LOGON_TYPE_NOT_GRANTED 1385L
#define ERROR_PASSWORD_MUST_CHANGE 1907L
#define ERROR_ACCOUNT_LOCKED_OUT 1909L
