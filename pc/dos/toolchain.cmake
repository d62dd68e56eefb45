# Compiling and linking for DOS with the machine's own g++: 16-bit real-mode code for a 386,
# freestanding, against the C library of pc/dos; each program laid out by program.ld as an
# MZ file, with a link map beside it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE quarn_dos_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)

add_compile_options(
  -m16 -march=i386 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -Os
  # Debian's g++ defaults that a real-mode program cannot have.
  -fno-pie -fno-stack-protector -fcf-protection=none
  # Only the headers of pc/dos and the compiler's own (stdint.h, stddef.h, stdarg.h).
  -nostdinc
  -ffunction-sections -fdata-sections)
add_compile_definitions(QUARN_DOS)
# CMake leaves the compiler's own directory out of include_directories() as implicit.
add_compile_options(-isystem${CMAKE_SOURCE_DIR}/pc/dos/include -isystem${quarn_dos_compiler_include})

# Linked as ELF, so that unused sections are dropped (ld does not collect them when it writes
# a flat binary), then written out flat: the MZ header, then the image. One segment holds
# code and data alike, so ld's warning about a writable code segment does not apply.
find_program(QUARN_DOS_OBJCOPY objcopy REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> -m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-Map=<TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>"
    "${QUARN_DOS_OBJCOPY} -O binary <TARGET>.elf <TARGET>")
