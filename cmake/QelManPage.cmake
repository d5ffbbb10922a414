# qel_add_man_page(TARGET NAME_LINE): the man page TARGET.1 of the program
# TARGET, made by help2man from what the program itself prints for --help and
# --version, so the page never says other than the program. NAME_LINE is the
# one-line description of the page's NAME section. The page is built with
# the program and, with the install rules on, installed under share/man/man1.
#
# help2man runs the program: in a cross build through its emulator (the
# emulator is then the program help2man starts, with the target program in
# the option strings), and with no emulator the page is left out.
find_program(QEL_HELP2MAN help2man)
if(NOT QEL_HELP2MAN)
    message(STATUS "help2man not found (Debian package help2man): the tools' man pages are not built")
endif()

function(qel_add_man_page target name_line)
    if(NOT QEL_HELP2MAN)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    set(program $<TARGET_FILE:${target}>)
    set(help_option --help)
    set(version_option --version)
    if(CMAKE_CROSSCOMPILING)
        if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
            message(STATUS "no emulator for the target: no man page for ${target}")
            return()
        endif()
        set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
        list(GET emulator 0 program)
        list(REMOVE_AT emulator 0)
        string(JOIN " " arguments ${emulator} $<TARGET_FILE:${target}>)
        set(help_option "${arguments} --help")
        set(version_option "${arguments} --version")
    endif()
    add_custom_command(OUTPUT ${page}
        COMMAND ${QEL_HELP2MAN} --no-info --section=1 "--name=${name_line}"
            "--help-option=${help_option}" "--version-option=${version_option}"
            --output=${page} ${program}
        DEPENDS ${target}
        COMMENT "Making the man page ${target}.1 with help2man"
        VERBATIM)
    add_custom_target(${target}-man-page ALL DEPENDS ${page})
    if(QEL_INSTALL)
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()
