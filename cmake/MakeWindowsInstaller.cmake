# cmake -DMAKENSIS=makensis -DSCRIPT=installer.nsi -DSTAGE=folder -DOUTPUT=setup.exe
#       -P MakeWindowsInstaller.cmake
#
# Builds the Windows installer: SCRIPT (data/windows/installer.nsi.in as CMake configured it)
# installs every file under STAGE, the folder the zip is made of, and its uninstaller removes
# exactly those. The list of them is written beside SCRIPT as installed-files.nsh. The installer
# is written aside and renamed, so a failed run leaves no setup program that looks finished.
cmake_minimum_required(VERSION 3.25)
foreach(name MAKENSIS SCRIPT STAGE OUTPUT)
    if(NOT ${name})
        message(FATAL_ERROR "usage: cmake -DMAKENSIS=... -DSCRIPT=... -DSTAGE=... -DOUTPUT=... "
                            "-P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
endforeach()
if(NOT IS_DIRECTORY "${STAGE}")
    message(FATAL_ERROR "${STAGE} is not a folder")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "${STAGE} holds no file to install")
endif()

set(install_lines "")
set(uninstall_lines "")
set(program_lines "")
set(folders "")
set(current_folder "-")
foreach(file IN LISTS files)
    # The names end up in NSIS strings, where $ and quotes mean something: ours need neither.
    if(NOT file MATCHES "^[A-Za-z0-9._+/-]+$")
        message(FATAL_ERROR "${STAGE}/${file}: a name the installer script cannot carry as it is")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    string(REPLACE "/" "\\" windows_file "${file}")
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(NOT folder STREQUAL current_folder)
        set(current_folder "${folder}")
        if(folder STREQUAL "")
            string(APPEND install_lines "    SetOutPath \"$INSTDIR\"\n")
        else()
            string(APPEND install_lines "    SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
            # Every folder on the way, so the deepest is removed first.
            while(NOT folder STREQUAL "")
                list(APPEND folders "${folder}")
                get_filename_component(folder "${folder}" DIRECTORY)
            endwhile()
        endif()
    endif()
    string(APPEND install_lines "    File \"${STAGE}/${file}\"\n")
    if(file MATCHES "\\.exe$")
        string(APPEND program_lines "    !insertmacro \${MACRO} \"\${FOLDER}\" \"${windows_file}\"\n")
    endif()
    string(APPEND uninstall_lines "    Delete /REBOOTOK \"$INSTDIR\\${windows_file}\"\n")
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    string(APPEND uninstall_lines "    RMDir /REBOOTOK \"$INSTDIR\\${windows_folder}\"\n")
endforeach()

get_filename_component(script_folder "${SCRIPT}" DIRECTORY)
set(files_script "${script_folder}/installed-files.nsh")
file(WRITE "${files_script}"
     "; Written by cmake/MakeWindowsInstaller.cmake from ${STAGE}.\n"
     "!macro InstallFiles\n${install_lines}!macroend\n"
     "!macro UninstallFiles\n${uninstall_lines}!macroend\n"
     "!macro ForEachInstalledProgram MACRO FOLDER\n${program_lines}!macroend\n")

file(REMOVE "${OUTPUT}.part")
execute_process(
    COMMAND "${MAKENSIS}" -V2 -INPUTCHARSET UTF8 "-DSTAGE=${STAGE}" "-DFILES=${files_script}"
            "-DOUTFILE=${OUTPUT}.part" "${SCRIPT}"
    RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "makensis could not build ${OUTPUT} from ${SCRIPT}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
