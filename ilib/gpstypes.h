/* The basic type names used throughout the loader and the GPS interface library, with fixed
 * widths so that the same sources mean the same on the host and on DOS (where int is not
 * 16 bits under every compiler). */
#ifndef ILIB_GPSTYPES_H
#define ILIB_GPSTYPES_H

#include <stdint.h>

typedef uint8_t UBYTE;
typedef uint8_t BOOLEAN;
typedef char BYTE;
typedef char CHAR;
typedef int16_t INT;
typedef int16_t INT16;
typedef uint16_t UINT;
typedef uint16_t UINT16;
typedef uint16_t USHORT;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef uint32_t ULONG;
typedef void* MEM_PTR;
typedef uint8_t SEMAPHORE;
typedef uint8_t TIMEOUT;
typedef uint16_t CFLAG;

typedef int16_t GPS_INT;
typedef int32_t GPS_LONG;
typedef float GPS_SINGLE;
typedef double GPS_DOUBLE;

#endif
