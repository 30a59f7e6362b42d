// What the pages' tests share, set up once for the whole run: GDI+ started
// (the cached images released before it stops), and the rich edit control's
// library loaded as the installer's start loads it (the wizard's questions
// show their texts in it).
#include <gtest/gtest.h>

#include "blocks_test_util.h"
#include "dialog_test_util.h"

namespace {

[[maybe_unused]] const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new blocks_test::GdiplusEnvironment);
[[maybe_unused]] const auto* const kRichEdit =
    ::testing::AddGlobalTestEnvironment(new dialog_test::RichEditEnvironment);

}  // namespace
