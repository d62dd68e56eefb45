// The help text as the user must see it, written out once from its fifteen texts for every
// test that compares against it.
#ifndef TESTS_QUARN_PARSER_HELP_TEXT_H
#define TESTS_QUARN_PARSER_HELP_TEXT_H

inline constexpr char kHelpText[] =
    "\nHELP Information."
    "\nThis program guides the user through a step by step process for"
    "\nloading a serial EPROM configuration on a Zolvane GPS sensor."
    "\n\nTo use this program, type the following command line:"
    "\n\n\tQUARNxxx -cn "
    "\n\nWhere:"
    "\n\tQUARNxxx is the program name, and xxx indicates which version."
    "\n\t-c    is a command line option which allows you to specify which"
    "\n\t      communications port is connected to the GPS. The option is"
    "\n\t      not required and the program will default to COM1"
    "\n\tn     is the parameter required if -c is used. 1=COM1, 2=COM2"
    "\n\nExamples:"
    "\n\tQUARN001          : runs QUARN001.EXE with GPS on COM1 (default)"
    "\n\tQUARN001 -c1      : runs QUARN001.EXE with GPS on COM1"
    "\n\tQUARN001 -c2      : runs QUARN001.EXE with GPS on COM2";

#endif
