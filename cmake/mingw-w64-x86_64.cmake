# 64-bit Windows (see cmake/mingw-w64.cmake): the tests run here when the
# machine cannot run 32-bit programs (README.md, "The Windows build").
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(WINE_LOADER_NAME wine64)
# This tree only builds the test programs that run under Wine; what ships is
# the i686 tree's, optimised fully. -O1 compiles it in about seven eighths of
# -O2's time, and the tests run just as well.
set(WINDOWS_TREE_OPTIMIZATION -O1)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
