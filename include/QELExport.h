// Symbol visibility for libqel_common.
//
// The library is built with hidden visibility: only what is marked QEL_EXPORT
// is part of its interface, so internal classes can change without breaking
// the components that link it.
#ifndef QEL_EXPORT_H
#define QEL_EXPORT_H

#define QEL_EXPORT __attribute__((visibility("default")))

#endif  // QEL_EXPORT_H
