# qel_add_man_page(TARGET NAME_LINE [EXAMPLES DOCUMENT]): the man page
# TARGET.1 of the program TARGET, made by help2man from what the program
# itself prints for --help and --version, so the page never says other than
# the program. NAME_LINE is the one-line description of the page's NAME
# section. The EXAMPLES section is made from the first sh block of the
# section "## Examples" of DOCUMENT, so the page and the document show the
# same commands: a "# " comment line is a paragraph, every other line a
# command, shown without its ./build/bin/. The page is built with the
# program and, with the install rules on, installed under share/man/man1.
#
# help2man runs the program: in a cross build through its emulator (the
# emulator is then the program help2man starts, with the target program in
# the option strings), and with no emulator the page is left out.
find_program(QEL_HELP2MAN help2man)
if(NOT QEL_HELP2MAN)
    message(STATUS "help2man not found (Debian package help2man): the tools' man pages are not built")
endif()

# _qel_man_examples(DOCUMENT OUT): writes the help2man include file OUT with
# the EXAMPLES section made from DOCUMENT.
function(_qel_man_examples document out)
    file(READ ${document} text)
    string(FIND "${text}" "\n## Examples\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${document}: no section \"## Examples\" for the man page")
    endif()
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "\n```sh\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "${document}: no sh block in its section \"## Examples\"")
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${text}" ${start} -1 block)
    string(FIND "${block}" "\n```" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    set(page "[EXAMPLES]\nFrom the root of the libqel_common source tree, once scripts/run-sample.sh has built it:\n")
    set(in_code OFF)
    while(NOT block STREQUAL "")
        string(FIND "${block}" "\n" newline)
        if(newline EQUAL -1)
            set(line "${block}")
            set(block "")
        else()
            string(SUBSTRING "${block}" 0 ${newline} line)
            math(EXPR newline "${newline} + 1")
            string(SUBSTRING "${block}" ${newline} -1 block)
        endif()
        string(REPLACE "./build/bin/" "" line "${line}")
        # roff: a backslash is \e, a minus \-, and a line may not start with a control character.
        string(REPLACE "\\" "\\e" line "${line}")
        string(REPLACE "-" "\\-" line "${line}")
        if(line MATCHES "^# ")
            if(in_code)
                string(APPEND page ".fi\n.RE\n")
                set(in_code OFF)
            endif()
            string(SUBSTRING "${line}" 2 -1 line)
            string(APPEND page ".PP\n${line}\n")
        else()
            if(NOT in_code)
                string(APPEND page ".RS\n.nf\n")
                set(in_code ON)
            endif()
            string(APPEND page "\\&${line}\n")
        endif()
    endwhile()
    if(in_code)
        string(APPEND page ".fi\n.RE\n")
    endif()
    file(WRITE ${out} "${page}")
endfunction()

function(qel_add_man_page target name_line)
    if(NOT QEL_HELP2MAN)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXAMPLES" "")
    set(include_options)
    set(include_files)
    if(arg_EXAMPLES)
        set(examples ${CMAKE_CURRENT_BINARY_DIR}/${target}-examples.h2m)
        _qel_man_examples(${arg_EXAMPLES} ${examples})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_EXAMPLES})
        set(include_options "--include=${examples}")
        set(include_files ${examples})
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
            ${include_options} --output=${page} ${program}
        DEPENDS ${target} ${include_files}
        COMMENT "Making the man page ${target}.1 with help2man"
        VERBATIM)
    add_custom_target(${target}-man-page ALL DEPENDS ${page})
    if(QEL_INSTALL)
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()
