// GDI+ started once for the whole test program.
#include <gtest/gtest.h>

#include "widgets_test_util.h"

namespace {

[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new widgets_test::GdiplusEnvironment);

}  // namespace
