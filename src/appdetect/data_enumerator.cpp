/*
 * Builds the errors for misused enumerators: using an invalid one, reading an empty one and moving
 * an empty one. Each function takes the location from its caller, so the error can name the place
 * of misuse, and returns the error without throwing it.
 */
#include "appdetect/data_enumerator.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

Common::Error AppBackup::MakeInvalidEnumeratorError(const Common::ErrorLocation& location)
{
    return Common::Error(location, kInvalidEnumeratorUsed, Common::GetMessageText(Msg::kInvalidEnumeratorUsed));
}

Common::Error AppBackup::MakeEmptyEnumeratorValueError(const Common::ErrorLocation& location)
{
    return Common::Error(location, kEmptyEnumeratorHasNoValue,
                         Common::GetMessageText(Msg::kEmptyEnumeratorHasNoValue));
}

Common::Error AppBackup::MakeEmptyEnumeratorMoveError(const Common::ErrorLocation& location)
{
    return Common::Error(location, kEmptyEnumeratorCannotMove,
                         Common::GetMessageText(Msg::kEmptyEnumeratorCannotMove));
}
