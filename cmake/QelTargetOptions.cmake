# Usage requirements shared by our own targets: language level, warnings
# (as errors with QEL_WARNINGS_AS_ERRORS), and the sanitizers chosen with
# QEL_SANITIZE. Third-party code, a consumer's included, sees none of them.

if(NOT TARGET qel_sanitizers)
    add_library(qel_sanitizers INTERFACE)
    if(QEL_SANITIZE)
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
