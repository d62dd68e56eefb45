// Numbers written outside the program, in an environment variable or on the command line of
// a program whose options are our own (not the loader's fixed grammar): one reading for all
// of them, so that none is taken modulo a width, read in another base or cut at a stray
// character.
#ifndef OUTSIDE_NUMBERS_H
#define OUTSIDE_NUMBERS_H

#include <string>

namespace outside {

// `text` as a decimal number: digits, and with `fraction` also a point followed by digits;
// no sign, blank, exponent or base prefix. True with *value when all of it reads so and the
// number lies in [min, max].
bool read_number(const std::string& text, double min, double max, bool fraction, double* value);

// The PORT of HOST:PORT: 1 to 65535, and also 0 with `any` (a listener: the kernel chooses).
// False with *why saying what a port is.
bool read_port(const std::string& text, bool any, unsigned* port, std::string* why);

}  // namespace outside

#endif
