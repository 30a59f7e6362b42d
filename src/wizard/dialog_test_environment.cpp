// What the dialog tests of a program share, set up once for the whole run:
// GDI+ started, and the rich edit control's library loaded as the
// installer's start loads it (the questions' texts are shown by it).
#include <gtest/gtest.h>

#include "dialog_test_util.h"
#include "testsupport/test_display.h"

namespace {

[[maybe_unused]] const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);
[[maybe_unused]] const auto* const kRichEdit =
    ::testing::AddGlobalTestEnvironment(new dialog_test::RichEditEnvironment);

}  // namespace
