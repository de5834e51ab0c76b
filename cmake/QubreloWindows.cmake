# The Windows configuration (cross-built with mingw-w64, see cmake/toolchain-mingw-w64-x86_64.cmake):
# the folders and targets ported so far (the lists in the top-level CMakeLists.txt), over the
# libraries scripts/build-windows.sh built for mingw from Debian's sources.

find_package(Threads REQUIRED)

# libcurl with Schannel, static: its own package configuration gives CURL::libcurl (with
# CURL_STATICLIB and the system libraries it needs).
find_package(CURL CONFIG REQUIRED)

# PCRE2's 16-bit library, static, under the name the Linux build gets from pkg-config, so the
# targets that use it read the same on both systems.
find_library(QUBRELO_PCRE2_16_LIBRARY NAMES pcre2-16-static pcre2-16 REQUIRED)
find_path(QUBRELO_PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
add_library(PkgConfig::PCRE2_16 STATIC IMPORTED)
set_target_properties(PkgConfig::PCRE2_16 PROPERTIES
    IMPORTED_LOCATION "${QUBRELO_PCRE2_16_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QUBRELO_PCRE2_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)

# nlohmann/json, headers only, from the prefix scripts/build-windows.sh copied them to.
find_path(QUBRELO_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUBRELO_NLOHMANN_JSON_INCLUDE_DIR}")

# Where scripts/build-windows.sh writes the zip, the installer, and the folder both are made of
# (stage/); the installer's test finds them there.
set(QUBRELO_WINDOWS_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/windows" CACHE PATH
    "The folder scripts/build-windows.sh writes the Windows packages to")

foreach(folder IN LISTS QUBRELO_WINDOWS_FOLDERS)
    add_subdirectory(${folder})
endforeach()

# Each program carries the icon and the version; the window program also its manifest (per-monitor
# DPI awareness, common controls 6). The command line needs no manifest: without one it runs as it
# always has (the system's code page, no DPI settings for a console).
include(cmake/QubreloWindowsResources.cmake)
qubrelo_windows_resources(qubrelo-get DESCRIPTION "Qubrelo 命令行工具")
if(TARGET qubrelo)
    qubrelo_windows_resources(qubrelo DESCRIPTION "Qubrelo 音频保存助手"
                              MANIFEST ${PROJECT_SOURCE_DIR}/data/windows/qubrelo.exe.manifest.in)
endif()

if(QUBRELO_BUILD_TESTS)
    enable_testing()
    find_package(GTest CONFIG REQUIRED)
    add_subdirectory(tests)
endif()

# What the Windows zip holds: the programs, as ports add them, a short README in Chinese and
# English, Qubrelo's own licence, and the licences of the libraries built into the programs
# (scripts/build-windows.sh keeps each one's in share/licences of its prefix).
install(FILES ${PROJECT_SOURCE_DIR}/data/windows/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION . RENAME LICENCE.txt)
foreach(prefix IN LISTS QUBRELO_WINDOWS_DEP_PREFIXES)
    file(GLOB notices "${prefix}/share/licences/*.txt")
    install(FILES ${notices} DESTINATION licences)
endforeach()

# The installer's script (data/windows/installer.nsi.in), for cmake/MakeWindowsInstaller.cmake,
# which scripts/build-windows.sh runs on the zip's folder. The Start-menu entry starts the window
# program, so there is one only when the build has that program.
set(QUBRELO_INSTALLER_WINDOW_PROGRAM "; No window program in this build: no Start-menu entry.")
if(TARGET qubrelo)
    set(QUBRELO_INSTALLER_WINDOW_PROGRAM "!define WINDOW_PROGRAM \"qubrelo.exe\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/data/windows/installer.nsi.in
               ${CMAKE_BINARY_DIR}/windows/installer.nsi @ONLY)
