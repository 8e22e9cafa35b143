# Cross build for 32-bit Windows with Debian's mingw-w64. The -posix flavour
# has std::thread and std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARGA_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARGA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARGA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARGA_MINGW}-windres)
set(CMAKE_DLLTOOL ${TARGA_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${TARGA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine.
find_program(TARGA_WINE wine)
if(TARGA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARGA_WINE})
endif()
