/* The memory and string calls of the DOS build's own C library, including those that g++
 * emits calls to by itself (memcpy, memset, memmove, memcmp). */
#ifndef PC_DOS_INCLUDE_STRING_H
#define PC_DOS_INCLUDE_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* a, const void* b, size_t count);
size_t strlen(const char* text);
char* strcpy(char* destination, const char* source);
int strcmp(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
