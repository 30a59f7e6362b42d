/*
 * Pins down the numbers, texts and null rules that callers of the error functions depend on. Two
 * tables drive the code and status tests: each row is one input with its expected results, and
 * SCOPED_TRACE names the row that failed. The remaining tests follow texts through copies, caller
 * buffers, exceptions and C error objects. Expected codes are written as plain numbers, so a
 * changed constant makes a test fail.
 */
#include "agentcore/zolk_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ZirnelClient;

struct TextCase {
    int code;
    const char* text;
};
// Besides the known codes, the rows cover the gap at 13 and 14, the codes just past the end, a
// negative one and a large one; an empty text stands for "no entry".
const TextCase kTextCases[] = {
    {0, "No error"},
    {1, "A null pointer was passed as an argument"},
    {2, "Not enough memory"},
    {3, "Connection error"},
    {4, "Server returned an incorrect response"},
    {5, "Incorrect credentials"},
    {6, "Invalid argument is provided"},
    {7, "Internal error has occured"},
    {8, "Methos is not implemented yet"},
    {9, "Token signature is invalid"},
    {10, "Token's verification failed"},
    {11, "Passed buffer is too small"},
    {12, "Operation was aborted by from client's side"},
    {13, ""},
    {14, ""},
    {15, "Internal server error has occured"},
    {16, ""},
    {17, ""},
    {-1, ""},
    {1000, ""},
};

TEST(ZolkErrorText, EveryCodeHasItsTextOrNone)
{
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(GetZolkErrorText(c.code), c.text);
    }
}

TEST(ZolkErrorText, ErrorFromCodeCarriesTheTextAndNothingElse)
{
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.code);
        UniqueZolkError error(MakeZolkErrorFromCode(c.code));
        // ASSERT stops the test here, since the lines below dereference the pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->http_status, 0);
        // A code without text gives an empty message, never a null one.
        ASSERT_NE(error->message, nullptr);
        EXPECT_STREQ(error->message, c.text);
        EXPECT_EQ(error->domain, nullptr);
        EXPECT_EQ(error->reason, nullptr);
        EXPECT_EQ(error->debug_message, nullptr);
    }
}

TEST(ZolkErrorObject, MadeFromATextCopiesIt)
{
    std::string text = "pipe is gone";
    UniqueZolkError error(MakeZolkError(3, text.c_str()));
    // Changing the source after the call shows that the error holds its own copy and not the
    // caller's pointer.
    text[0] = 'X';
    EXPECT_EQ(error->code, 3);
    EXPECT_STREQ(error->message, "pipe is gone");
    EXPECT_EQ(error->domain, nullptr);

    UniqueZolkError fromNull(MakeZolkError(7, nullptr));
    ASSERT_NE(fromNull->message, nullptr);
    EXPECT_STREQ(fromNull->message, "");
}

TEST(ZolkErrorObject, FreeAnswersWhetherThereWasAnObject)
{
    EXPECT_FALSE(FreeZolkError(nullptr));
    EXPECT_TRUE(FreeZolkError(MakeZolkErrorFromCode(4)));
}

struct StatusCase {
    unsigned status;
    int code;
    bool clientError;
    bool serverError;
};
// Rows sit on both sides of each boundary: 199/200, 299/300, 399/400 and 499/500. From 600 up the
// two functions differ: StatusToZolkCode still gives 15, but 600 / 100 is 6, so
// IsServerErrorStatus says false.
const StatusCase kStatusCases[] = {
    {0, 4, false, false},     {100, 4, false, false},  {199, 4, false, false}, {200, 0, false, false},
    {204, 0, false, false},   {299, 0, false, false},  {300, 4, false, false}, {301, 4, false, false},
    {399, 4, false, false},   {400, 5, true, false},   {401, 5, true, false},  {404, 5, true, false},
    {499, 5, true, false},    {500, 15, false, true},  {503, 15, false, true}, {599, 15, false, true},
    {600, 15, false, false},  {65535, 15, false, false},
};

TEST(StatusToZolkCode, MapsEveryRange)
{
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(StatusToZolkCode(c.status), c.code);
        EXPECT_EQ(IsClientErrorStatus(c.status), c.clientError);
        EXPECT_EQ(IsServerErrorStatus(c.status), c.serverError);
    }
}

TEST(CopyToCallerBuffer, ReportsTheNeededSizeAndCopiesOnlyWhenItFits)
{
    char buffer[8];
    // The '#' filling makes any write visible: the failed call below must leave all eight bytes as
    // they are.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t needed = 0;

    EXPECT_EQ(CopyToCallerBuffer("abc", buffer, 3, &needed), 11);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");

    needed = 0;
    // Size 4 passes the size check for "abc", so this call gets as far as the null buffer and
    // answers 1 instead of 11.
    EXPECT_EQ(CopyToCallerBuffer("abc", nullptr, 4, &needed), 1);
    EXPECT_EQ(needed, 4u);

    needed = 0;
    EXPECT_EQ(CopyToCallerBuffer("abc", buffer, 4, &needed), 0);
    EXPECT_EQ(needed, 4u);
    // Five bytes are compared to prove that the terminator was written and the byte after it was
    // not touched. The explicit length keeps the literal from ending at its inner '\0'.
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0#", 5));

    // The size check comes first: a null buffer of size 0 still learns the size.
    needed = 0;
    EXPECT_EQ(CopyToCallerBuffer("abc", nullptr, 0, &needed), 11);
    EXPECT_EQ(needed, 4u);

    // An empty text still needs one byte for its terminator.
    EXPECT_EQ(CopyToCallerBuffer("", buffer, 1, &needed), 0);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(buffer[0], '\0');

    // Without a place for the size the call fails at once, even though the buffer is large enough.
    EXPECT_EQ(CopyToCallerBuffer("abc", buffer, 8, nullptr), 1);
}

TEST(DuplicateCString, CopiesWithItsTerminator)
{
    // The length argument keeps the inner '\0' in the string. The copy must then hold four bytes,
    // the three given and the terminator, which is why memcmp is used and not a string comparison.
    const std::string text("a\0b", 3);
    char* copy = DuplicateCString(text);
    EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
    delete[] copy;
}

TEST(ZolkErrorException, KeepsItsSixMembersAndCopiesThem)
{
    const ZolkErrorException original(5, "{\"error\":\"x\"}", "auth", "InvalidClient", 401, "bad secret");
    const ZolkErrorException copy(original);
    // The same checks run on the original and the copy, so copying must neither lose a member nor
    // empty the source.
    for (const ZolkErrorException* e : {&original, &copy}) {
        EXPECT_EQ(e->Code(), 5);
        EXPECT_STREQ(e->what(), "{\"error\":\"x\"}");
        EXPECT_EQ(e->Domain(), "auth");
        EXPECT_EQ(e->Reason(), "InvalidClient");
        EXPECT_EQ(e->HttpStatus(), 401);
        EXPECT_EQ(e->DebugMessage(), "bad secret");
    }
}

TEST(ZolkErrorException, ConvertsToAnErrorObjectWithNullForEmptyTexts)
{
    // The exception is a temporary that is gone after this statement, so the checks below also
    // need the object to own its texts.
    UniqueZolkError full = ZolkErrorException(15, "body", "d", "r", 503, "dbg").ToCError();
    EXPECT_EQ(full->code, 15);
    EXPECT_EQ(full->http_status, 503);
    EXPECT_STREQ(full->message, "body");
    EXPECT_STREQ(full->domain, "d");
    EXPECT_STREQ(full->reason, "r");
    EXPECT_STREQ(full->debug_message, "dbg");

    UniqueZolkError bare = ZolkErrorException(3, "", "", "", 0, "").ToCError();
    EXPECT_EQ(bare->code, 3);
    EXPECT_EQ(bare->http_status, 0);
    EXPECT_EQ(bare->message, nullptr);
    EXPECT_EQ(bare->domain, nullptr);
    EXPECT_EQ(bare->reason, nullptr);
    EXPECT_EQ(bare->debug_message, nullptr);
}

TEST(LibraryExceptions, CarryTheirMessages)
{
    EXPECT_STREQ(ConfigParserException("config name is empty").what(), "config name is empty");
    EXPECT_STREQ(RsaException("bad key").what(), "bad key");
    const PipeNotSupported pipe;
    // Reading the message through the base class shows that a handler for std::logic_error catches
    // this type and still sees its text.
    const std::logic_error& asLogic = pipe;
    EXPECT_STREQ(asLogic.what(), "named pipe is not supported on this system");
}

}  // namespace
