/* Memory and string calls of the DOS build. The block moves use the string instructions
 * (ES is the program's segment, as DS is); written as loops, g++ would turn them back into
 * calls of themselves. */
#include <stdint.h>
#include <string.h>

void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  __asm__ __volatile__("cld\n\trep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  if ((uintptr_t)destination <= (uintptr_t)source ||
      (uintptr_t)destination >= (uintptr_t)source + count) {
    return memcpy(destination, source, count);
  }
  if (count == 0) {
    return destination;
  }
  char* d = (char*)destination + count - 1;
  const char* s = (const char*)source + count - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  __asm__ __volatile__("cld\n\trep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (size_t i = 0; i < count; i++) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != 0) {
    n++;
  }
  return n;
}

char* strcpy(char* destination, const char* source) {
  char* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

int strcmp(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return (unsigned char)*a < (unsigned char)*b ? -1 : (unsigned char)*a > (unsigned char)*b;
}
