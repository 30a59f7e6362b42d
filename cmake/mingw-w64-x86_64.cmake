# 64-bit Windows (see cmake/mingw-w64.cmake): the tests run here when the
# machine cannot run 32-bit programs (README.md, "The Windows build").
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(WINE_LOADER_NAME wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
