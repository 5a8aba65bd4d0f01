#pragma once
// Included first in every Windows translation unit (see the top-level CMakeLists.txt): the
// few C library calls the code uses that the Windows runtime lacks.
#ifdef _WIN32
#include <stddef.h>

// Clears memory the optimiser may not drop (volatile stores).
static inline void explicit_bzero(void* p, size_t n) {
  volatile unsigned char* q = (volatile unsigned char*)p;
  while (n--) *q++ = 0;
}
#endif

#ifdef _WIN32
#include <time.h>

// The broken-down local time into the caller's buffer.
static inline struct tm* localtime_r(const time_t* t, struct tm* out) {
  return localtime_s(out, t) == 0 ? out : NULL;
}
#endif

#ifdef _WIN32
#include <stdlib.h>
#include <string.h>

// setenv through _putenv, which copies "NAME=VALUE" (replacing an existing value always).
static inline int setenv(const char* name, const char* value, int /*overwrite*/) {
  char entry[512];
  const size_t nameLength = strlen(name), valueLength = strlen(value);
  if (nameLength + valueLength + 2 > sizeof entry) return -1;
  memcpy(entry, name, nameLength);
  entry[nameLength] = '=';
  memcpy(entry + nameLength + 1, value, valueLength + 1);
  return _putenv(entry);
}
#endif
