// GUIDs and cryptographically strong random bytes.
//
// A GUID's text form is 36 characters, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X"
// over the 32-bit field, the two 16-bit fields and the eight bytes: upper-case
// hexadecimal digits, no braces. Misuse is reported through a failed
// assertion and answered with false; only Core::ToGuid throws.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// The one kind of GUID that CreateGuid makes: version 4 of RFC 4122.
inline constexpr int kRandomGuid = 0;

// Fills `guid` with random bytes marked as version 4, variant RFC 4122. False
// (with an all-zero GUID) for another kind, or when no strong random bytes
// can be had: these GUIDs name folders that must not be guessable.
bool CreateGuid(GUID& guid, int kind);

std::string GuidToString(const GUID& guid);

// Reads exactly the text form (hexadecimal digits of either case), with
// nothing before or after it. False for anything else, or for a null text
// (reported), and then `guid` is left unchanged.
bool GuidFromString(GUID& guid, const char* text);

// The first word is the 32-bit field; the other three words, in order and in
// the machine's byte order, are the remaining 12 bytes.
GUID GuidFromWords(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth);

// Fills `buffer` from the system's cryptographic provider and returns true.
// When the provider cannot be had or fails, the failure is reported, the
// buffer is zeroed and the result is false: weak bytes are never handed out
// as strong ones, whatever `noFallback` says. The provider is opened once per
// process (safely when threads race for it) and kept.
bool RandomBytes(void* buffer, size_t length, bool noFallback);

}  // namespace Common

namespace Core {

// True exactly for 36 characters in the groups 8-4-4-4-12 of hexadecimal
// digits (either case), each of the four separators "-" or a blank, with
// nothing after them; or for those 36 characters between "{" and "}" with
// nothing after the brace. Null gives false.
bool IsGuidText(const char* text);

// The GUID of the text form. Throws Common::Error 0xe60005 "Failed to convert
// string '<text>' to GUID." for anything else (braces and blank separators
// included).
GUID ToGuid(const std::string& text);

}  // namespace Core
