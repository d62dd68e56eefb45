/* The console output and formatting calls of the DOS build's own C library. Conversions:
 * %d %i %u %x %X %c %s %%, with the flags '-' and '0', a field width and the length
 * modifiers h and l. Console output is text mode: "\n" goes out as CR LF. */
#ifndef PC_DOS_INCLUDE_STDIO_H
#define PC_DOS_INCLUDE_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int putchar(int c);
int puts(const char* text);

#ifdef __cplusplus
}
#endif

#endif
