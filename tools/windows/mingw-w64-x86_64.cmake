# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# which std::thread and Qt need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NAXO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NAXO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NAXO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NAXO_MINGW}-windres)
set(CMAKE_AR ${NAXO_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NAXO_MINGW}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the cross-built
# cache; programs (moc, rcc, uic) from the build host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${NAXO_MINGW})
# Qt with libcurl, then libsodium and SQLite, each its own cache entry.
foreach(prefix NAXO_WIN_PREFIX NAXO_WIN_SODIUM NAXO_WIN_SQLITE)
  if(DEFINED ENV{${prefix}})
    list(APPEND CMAKE_FIND_ROOT_PATH $ENV{${prefix}})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
