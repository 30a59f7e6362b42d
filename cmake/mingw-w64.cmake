# Cross-compiling for Windows with Debian's mingw-w64 (POSIX threads flavour,
# for std::thread and std::mutex). The modules then build against the real
# Windows headers and import libraries instead of the stand-in in platform/.
# Included by the toolchain file of each target, which sets MINGW_TRIPLET
# and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The Windows trees are never debugged here: no debug information, which
# makes their compiling and linking much cheaper, keeps the shipped program
# small and spares Wine's DbgHelp from reading it at every stack walk. The
# flags are cache entries set before the compiler's own defaults, which an
# _INIT value would only be prepended to ("-O2 -g" would stay).
if(NOT WINDOWS_TREE_OPTIMIZATION)
  set(WINDOWS_TREE_OPTIMIZATION -O2)
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${WINDOWS_TREE_OPTIMIZATION} -DNDEBUG" CACHE STRING "Flags of the Windows trees' C files")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${WINDOWS_TREE_OPTIMIZATION} -DNDEBUG" CACHE STRING "Flags of the Windows trees' C++ files")

# ctest runs the programs through Wine's loader for the target's width
# (Debian's `wine` script picks the 32-bit loader whenever wine32 is
# installed, which cannot start a 64-bit program by itself), each in a prefix
# of its own when ./run asks for it (cmake/wine_program.sh).
find_program(WINE_PROGRAM NAMES ${WINE_LOADER_NAME} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_program.sh ${WINE_PROGRAM})
endif()
