/* The printf family and console output of the DOS build. Console text goes to standard
 * output (handle 1, so that a redirection of the shell applies) through DOS, one write per
 * call or per full buffer, so that progress dots appear as they are printed. */
#include <stdio.h>
#include <string.h>

#include "pc/pc.h"

/* Where formatted characters go: the console, or a caller's buffer of `size` bytes. */
struct Sink {
  char* buffer;
  size_t size;
  // For a caller's buffer of nonzero size this stays below size, leaving room for the terminator;
  // a console buffer may fill completely.
  size_t used;
  int console;
  // Counts the characters the format yields, including those that did not fit, but not the
  // carriage returns added for the console.
  int written;
};

#define CONSOLE_CHUNK 128
#define STDOUT_HANDLE 1

// A 16-bit offset reaches even a buffer on the stack, because stack and data share the program's
// one segment.
static void write_stdout(const char* data, uint16_t count) {
  uint16_t ax;
  __asm__ __volatile__("int $0x21"
                       : "=a"(ax)
                       : "a"((uint16_t)0x4000), "b"((uint16_t)STDOUT_HANDLE), "c"(count),
                         "d"((uint16_t)(uintptr_t)data)
                       : "memory", "cc");
  (void)ax;
}

static void flush(Sink* sink) {
  // A DOS write of zero bytes cuts a redirected file off at its current position, so an empty
  // buffer must not be written.
  if (sink->console && sink->used > 0) {
    write_stdout(sink->buffer, (uint16_t)sink->used);
    sink->used = 0;
  }
}

static void emit_raw(Sink* sink, char c) {
  if (sink->console) {
    if (sink->used == sink->size) {
      flush(sink);
    }
    sink->buffer[sink->used++] = c;
  } else if (sink->used + 1 < sink->size) {
    sink->buffer[sink->used++] = c;
  }
  sink->written++;
}

static void emit(Sink* sink, char c) {
  if (c == '\n' && sink->console) {
    emit_raw(sink, '\r');
    // The carriage return is extra: a newline puts two bytes in the buffer but counts as one in
    // the result.
    sink->written--;
  }
  emit_raw(sink, c);
}

static void emit_field(Sink* sink, const char* text, int length, int width, int left, char pad) {
  int fill = width > length ? width - length : 0;
  // The sign goes ahead of the zeros: -42 at width 5 has a fill of 2 and comes out as -0042.
  if (!left && pad == '0' && length > 0 && text[0] == '-') {
    emit(sink, '-');
    text++;
    length--;
  }
  if (!left) {
    while (fill-- > 0) {
      emit(sink, pad);
    }
  }
  for (int i = 0; i < length; i++) {
    emit(sink, text[i]);
  }
  if (left) {
    // Blanks even with the 0 flag, since trailing zeros would change a number.
    while (fill-- > 0) {
      emit(sink, ' ');
    }
  }
}

static int format_unsigned(char* digits, uint32_t value, unsigned base, const char* set) {
  char reversed[12];
  int n = 0;
  // Digits come lowest first: 305 is collected as 5, 0, 3, then turned round. Testing at the end
  // lets 0 yield one digit.
  do {
    reversed[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; i++) {
    digits[i] = reversed[n - 1 - i];
  }
  return n;
}

static void format(Sink* sink, const char* f, va_list args) {
  for (; *f != 0; f++) {
    if (*f != '%') {
      emit(sink, *f);
      continue;
    }
    f++;
    int left = 0;
    char pad = ' ';
    for (;; f++) {
      if (*f == '-') {
        left = 1;
      } else if (*f == '0') {
        pad = '0';
      } else {
        break;
      }
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') {
      width = width * 10 + (*f++ - '0');
    }
    // The letters are only skipped: the integer conversions read 32 bits with or without them.
    while (*f == 'h' || *f == 'l') {
      f++;
    }
    char text[13];
    switch (*f) {
      case 'd':
      case 'i': {
        int32_t value = va_arg(args, int32_t);
        int n = 0;
        uint32_t magnitude = (uint32_t)value;
        if (value < 0) {
          text[n++] = '-';
          // Negating as unsigned also works for -2147483648, whose magnitude no int32_t can hold.
          magnitude = 0u - magnitude;
        }
        n += format_unsigned(text + n, magnitude, 10, "0123456789");
        emit_field(sink, text, n, width, left, pad);
        break;
      }
      case 'u':
        emit_field(sink, text, format_unsigned(text, va_arg(args, uint32_t), 10, "0123456789"),
                   width, left, pad);
        break;
      case 'x':
        emit_field(sink, text,
                   format_unsigned(text, va_arg(args, uint32_t), 16, "0123456789abcdef"), width,
                   left, pad);
        break;
      case 'X':
        emit_field(sink, text,
                   format_unsigned(text, va_arg(args, uint32_t), 16, "0123456789ABCDEF"), width,
                   left, pad);
        break;
      case 'c':
        text[0] = (char)va_arg(args, int);
        emit_field(sink, text, 1, width, left, ' ');
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == 0) {
          s = "(null)";
        }
        emit_field(sink, s, (int)strlen(s), width, left, ' ');
        break;
      }
      case '%':
        emit(sink, '%');
        break;
      case 0:
        // Returns at a lone % at the end, because the loop's f++ would step past the terminator.
        return;
      default:
        /* An unknown conversion is shown as written. */
        emit(sink, '%');
        emit(sink, *f);
        break;
    }
  }
}

int vprintf(const char* f, va_list args) {
  char chunk[CONSOLE_CHUNK];
  Sink sink = {chunk, sizeof chunk, 0, 1, 0};
  format(&sink, f, args);
  flush(&sink);
  return sink.written;
}

int printf(const char* f, ...) {
  va_list args;
  va_start(args, f);
  int n = vprintf(f, args);
  va_end(args);
  return n;
}

int vsnprintf(char* buffer, size_t size, const char* f, va_list args) {
  Sink sink = {buffer, size, 0, 0, 0};
  format(&sink, f, args);
  // With size 0 the buffer is left untouched. Size 4 and the text 12345 store 123 and the
  // terminator, and 5 is returned, so a result of size or more means the text was cut.
  if (size > 0) {
    buffer[sink.used] = 0;
  }
  return sink.written;
}

int snprintf(char* buffer, size_t size, const char* f, ...) {
  va_list args;
  va_start(args, f);
  int n = vsnprintf(buffer, size, f, args);
  va_end(args);
  return n;
}

int sprintf(char* buffer, const char* f, ...) {
  va_list args;
  va_start(args, f);
  // The size is not known here: the caller's buffer must hold the whole text and its terminator.
  int n = vsnprintf(buffer, 0xFFFF, f, args);
  va_end(args);
  return n;
}

int putchar(int c) {
  // Room for the carriage return and line feed of a newline.
  char chunk[2];
  Sink sink = {chunk, sizeof chunk, 0, 1, 0};
  emit(&sink, (char)c);
  flush(&sink);
  return (unsigned char)c;
}

int puts(const char* text) {
  char chunk[CONSOLE_CHUNK];
  Sink sink = {chunk, sizeof chunk, 0, 1, 0};
  for (; *text != 0; text++) {
    emit(&sink, *text);
  }
  emit(&sink, '\n');
  flush(&sink);
  return 0;
}
