# qubrelo_header_root(out_var folder name): an include root of its own for the headers of one
# source folder (not recursive), at the path they are included by ("platform/http/X.h"), and for
# those of its folder for the system built (QUBRELO_SYSTEM_FOLDER below), which are for that
# system's callers only and say so where they are included ("platform/files/posix/X.h"). A
# target that puts it on its include path sees those headers and no others; the source root
# itself is on no target's path, so a layer reaches another only by linking it.
# With SHARED_ONLY it holds only the folder's own headers, with SYSTEM_ONLY only its system
# folder's: for a folder whose system half is a target of its own.
function(qubrelo_header_root out_var folder name)
    cmake_parse_arguments(ARG "SHARED_ONLY;SYSTEM_ONLY" "" "" ${ARGN})
    set(root "${PROJECT_BINARY_DIR}/include/${name}")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
    # Made afresh at every configure, so a removed or renamed header does not linger.
    file(REMOVE_RECURSE "${root}")
    set(parts shared system)
    if(ARG_SHARED_ONLY)
        set(parts shared)
    elseif(ARG_SYSTEM_ONLY)
        set(parts system)
    endif()
    foreach(part IN LISTS parts)
        set(subfolder "")
        if(part STREQUAL "system")
            set(subfolder "/${QUBRELO_SYSTEM_FOLDER}")
        endif()
        file(GLOB headers CONFIGURE_DEPENDS "${folder}${subfolder}/*.h")
        if(subfolder STREQUAL "" OR headers)
            file(MAKE_DIRECTORY "${root}/${relative}${subfolder}")
        endif()
        foreach(header IN LISTS headers)
            get_filename_component(file_name "${header}" NAME)
            file(CREATE_LINK "${header}" "${root}/${relative}${subfolder}/${file_name}" SYMBOLIC)
        endforeach()
    endforeach()
    set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# Code that differs between the systems lives in a posix/ or a win32/ folder inside the folder it
# belongs to, behind that folder's headers: a library builds the one for the system it targets.
if(WIN32)
    set(QUBRELO_SYSTEM_FOLDER win32)
else()
    set(QUBRELO_SYSTEM_FOLDER posix)
endif()

# add_qubrelo_library(name DIR folder [QT] [SHARED_ONLY | SYSTEM_ONLY] [PUBLIC ...] [PRIVATE ...]
# [INCLUDES ...]): one
# static library per layer, made of the .cpp files of its folder (not recursive) and of its
# system folder (posix/ or win32/), so adding a source file needs no edit here. On Windows only
# the targets of QUBRELO_WINDOWS_TARGETS are made; the others are noted as skipped. PUBLIC lists what the folder's headers need (its users get
# them too); PRIVATE what only its .cpp files use: a C library goes there, on the one target that
# wraps it. INCLUDES are extra include folders for its .cpp files. QT runs moc on it.
function(add_qubrelo_library name)
    cmake_parse_arguments(ARG "QT;SHARED_ONLY;SYSTEM_ONLY" "DIR" "PUBLIC;PRIVATE;INCLUDES" ${ARGN})
    if(WIN32 AND NOT name IN_LIST QUBRELO_WINDOWS_TARGETS)
        set_property(GLOBAL APPEND PROPERTY QUBRELO_SKIPPED_TARGETS ${name})
        return()
    endif()
    set(part "")
    set(patterns "${ARG_DIR}/*.cpp" "${ARG_DIR}/${QUBRELO_SYSTEM_FOLDER}/*.cpp")
    if(ARG_SHARED_ONLY)
        set(part SHARED_ONLY)
        set(patterns "${ARG_DIR}/*.cpp")
    elseif(ARG_SYSTEM_ONLY)
        set(part SYSTEM_ONLY)
        set(patterns "${ARG_DIR}/${QUBRELO_SYSTEM_FOLDER}/*.cpp")
    endif()
    qubrelo_header_root(headers "${ARG_DIR}" ${name} ${part})
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    if(NOT sources)
        # A layer that has only headers so far.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${headers})
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${headers} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} qubrelo_warnings)
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
endfunction()

# add_qubrelo_test(name SOURCES ... LIBS ... [QT] [GUI] [LABELS ...] [TIMEOUT s])
# GoogleTest programs link GTest::gtest_main unless QT is given (Qt Test brings its own main).
# A test sees the headers of its own test folder ("tests/app/window/X.h") and of what it links. On
# Windows a test that links a skipped target, or needs Qt, is left out until that is ported; the
# test runs under wine there (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
function(add_qubrelo_test name)
    cmake_parse_arguments(ARG "QT;GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(WIN32)
        get_property(skipped GLOBAL PROPERTY QUBRELO_SKIPPED_TARGETS)
        foreach(library IN LISTS ARG_LIBS)
            if(library IN_LIST skipped)
                return()
            endif()
        endforeach()
        if(ARG_QT OR ARG_GUI)
            return()
        endif()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REPLACE "/" "_" folder "${folder}")
    qubrelo_header_root(headers "${CMAKE_CURRENT_SOURCE_DIR}" ${folder})
    target_include_directories(${name} PRIVATE ${headers})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qubrelo_warnings qubrelo_tsan_suppressions)
    if(ARG_QT)
        target_link_libraries(${name} PRIVATE Qt6::Test)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(env "")
    if(ARG_GUI)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    # With no proxy given the tool follows the proxy variables, as curl does; the tests talk to
    # loopback servers of their own, so a proxy set in the shell that runs them must not apply.
    set(no_proxy_variables "")
    foreach(variable http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
                     NO_PROXY)
        list(APPEND no_proxy_variables "${variable}=unset:")
    endforeach()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                         ENVIRONMENT "${env}" ENVIRONMENT_MODIFICATION "${no_proxy_variables}")
endfunction()
