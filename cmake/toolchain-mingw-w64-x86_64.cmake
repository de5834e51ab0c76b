# Cross-build for Windows x64 on Debian 12 with mingw-w64 (the posix-thread GCC: the win32 one
# lacks std::thread), linked statically so every program is one .exe that imports only system
# DLLs. Programs built here run under wine, which is how ctest runs the tests
# (CMAKE_CROSSCOMPILING_EMULATOR).
#
# QUBRELO_WINDOWS_DEPS: the folder where scripts/build-windows.sh keeps the libraries it built for
# mingw (libcurl, PCRE2, GoogleTest), each under its own prefix; its prefixes.cmake names the
# current ones. QUBRELO_WINEPREFIX: the private wine prefix the tests run in.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(qubrelo_triple x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${qubrelo_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${qubrelo_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${qubrelo_triple}-windres)

# No libgcc, libstdc++ or winpthread DLL to ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 and later: the conversions and locale calls the code uses are all there.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# Headers, libraries and packages come from the mingw sysroot and the libraries built for it,
# never from the host; programs (compilers, code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${qubrelo_triple})
if(QUBRELO_WINDOWS_DEPS AND EXISTS "${QUBRELO_WINDOWS_DEPS}/prefixes.cmake")
    include("${QUBRELO_WINDOWS_DEPS}/prefixes.cmake")
    list(APPEND CMAKE_FIND_ROOT_PATH ${QUBRELO_WINDOWS_DEP_PREFIXES})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine64 in a prefix of their own, made on first use, with wine's debug channels
# off and without the .NET and browser engines wine would otherwise offer to install. Console
# programs need no display.
find_program(QUBRELO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUBRELO_WINE)
    if(NOT QUBRELO_WINEPREFIX)
        set(QUBRELO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env "WINEPREFIX=${QUBRELO_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        "${QUBRELO_WINE}")
endif()
