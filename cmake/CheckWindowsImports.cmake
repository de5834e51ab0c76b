# cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAMS="a.exe;b.exe" -P CheckWindowsImports.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless every program imports only DLLs that come with Windows 10 and 11: a program in the
# zip must run on its own, without a libstdc++, winpthread or libcurl DLL beside it.
# oleacc: the system's accessibility library, which every Windows has in system32.
set(system_dlls
    advapi32 bcrypt comctl32 crypt32 gdi32 iphlpapi kernel32 msvcrt normaliz ole32 oleacc oleaut32
    secur32 shell32 user32 winhttp wldap32 ws2_32)
if(NOT OBJDUMP OR NOT PROGRAMS)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DPROGRAMS=... -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
    if(NOT names)
        message(FATAL_ERROR "${program}: no imports found; is it a Windows program?")
    endif()
    set(foreign "")
    foreach(line IN LISTS names)
        string(REGEX REPLACE "DLL Name: ([^\n]+)" "\\1" dll "${line}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" lower)
        string(REGEX REPLACE "\\.dll$" "" base "${lower}")
        if(NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
            list(APPEND foreign ${dll})
        endif()
    endforeach()
    if(foreign)
        message(FATAL_ERROR "${program} needs DLLs Windows does not have: ${foreign}")
    endif()
    list(LENGTH names count)
    message(STATUS "${program}: ${count} DLLs, all of Windows")
endforeach()
