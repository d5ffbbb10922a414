// Host stand-in for the platform's system property service.
//
// Properties are process-local text values under text keys, kept in memory.
// A value holds at most PROP_VALUE_MAX - 1 bytes, so it always fits, with
// its terminating NUL, into a caller's PROP_VALUE_MAX-byte buffer.
//
// Initial values come from the file named by the environment variable
// QEL_HOST_PROPERTIES, read once when the program starts, so a
// built program can be given settings without a rebuild:
//
//   # props.txt
//   debug.qel=2
//
//   QEL_HOST_PROPERTIES=props.txt ./app
//
// One setting a line, "key=value", blanks around key and value ignored;
// empty lines and lines whose first non-blank character is '#' are skipped;
// a later line for the same key wins. A line that is not a setting (no '=',
// an empty key, a blank inside the key, a value longer than
// PROP_VALUE_MAX - 1 bytes) is reported once on standard error with the file
// name and line number, and skipped; a file that cannot be opened is
// reported the same way and nothing is read from it.
//
// Thread-safety: both functions may be called from any thread at any time.
#ifndef QEL_HOST_PROPERTIES_H
#define QEL_HOST_PROPERTIES_H

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` into `value` (a buffer of PROP_VALUE_MAX bytes)
// and returns its length. For an unset key it copies `default_value` instead
// (cut to fit) and returns its length, or writes "" and returns 0 when
// `default_value` is null.
__attribute__((visibility("default"))) int property_get(const char* key, char* value, const char* default_value);

// Stores `value` under `key`. Returns 0 on success, or a negative number for
// a null key or value or a value longer than PROP_VALUE_MAX - 1 bytes.
__attribute__((visibility("default"))) int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // QEL_HOST_PROPERTIES_H
