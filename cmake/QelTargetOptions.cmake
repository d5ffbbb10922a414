# Usage requirements shared by our own targets: language level, warnings
# (as errors with QEL_WARNINGS_AS_ERRORS), and the sanitizers chosen with
# QEL_SANITIZE. Third-party code, a consumer's included, sees none of them.

if(NOT TARGET qel_sanitizers)
    add_library(qel_sanitizers INTERFACE)
    if(QEL_SANITIZE)
        # A wrong value would otherwise surface only as a compiler error in
        # the middle of the build.
        foreach(_qel_sanitizer IN LISTS QEL_SANITIZE)
            if(NOT _qel_sanitizer MATCHES "^(address|undefined|thread)$")
                message(FATAL_ERROR "QEL_SANITIZE: unknown sanitizer '${_qel_sanitizer}'; "
                    "use 'address;undefined', 'address', 'undefined' or 'thread'")
            endif()
        endforeach()
        if("thread" IN_LIST QEL_SANITIZE AND "address" IN_LIST QEL_SANITIZE)
            message(FATAL_ERROR "QEL_SANITIZE: 'thread' and 'address' cannot be combined")
        endif()
        string(REPLACE ";" "," _qel_sanitize_list "${QEL_SANITIZE}")
        target_compile_options(qel_sanitizers INTERFACE
            -fsanitize=${_qel_sanitize_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
        target_link_options(qel_sanitizers INTERFACE -fsanitize=${_qel_sanitize_list})
        # GCC's flow analysis misfires on instrumented standard-library code
        # (std::regex, std::function) and would stop the build.
        target_compile_options(qel_sanitizers INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    endif()
    if(QEL_BUILD_FUZZERS)
        # Coverage feedback for the fuzzer from our own code.
        target_compile_options(qel_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
    endif()
endif()

if(NOT TARGET qel_own_code)
    add_library(qel_own_code INTERFACE)
    target_compile_features(qel_own_code INTERFACE cxx_std_17)
    target_compile_options(qel_own_code INTERFACE -Wall -Wextra)
    if(QEL_WARNINGS_AS_ERRORS)
        target_compile_options(qel_own_code INTERFACE -Werror)
    endif()
    target_link_libraries(qel_own_code INTERFACE qel_sanitizers)
endif()
