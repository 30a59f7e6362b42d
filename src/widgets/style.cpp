/*
 * Answers from one Windows version check, made on first call.
 */
#include "widgets/style.h"

#include "system/version_helpers.h"

bool WTLStyle::IsVersion6OrLater()
{
    static const bool answer = IsWindowsVersionOrGreater(6, 0, 0, 0);
    return answer;
}
