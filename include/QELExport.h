// Symbol visibility for libqel_common.
//
// The library is built with hidden visibility: only what is marked QEL_EXPORT
// is part of its interface, so internal classes can change without breaking
// the components that link it.
#ifndef QEL_EXPORT_H
#define QEL_EXPORT_H

// Every public header includes this one. The interface needs C++17 (inline
// variables among others); an older language level stops here, with one
// line that says what to do, rather than with warnings deep in a header.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "libqel_common needs C++17 or later: compile with -std=c++17"
#endif

#define QEL_EXPORT __attribute__((visibility("default")))

#endif  // QEL_EXPORT_H
