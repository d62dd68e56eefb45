/* A DOS program as one 64 KiB segment shared by code, data, stacks and the PSP (the tiny
 * model), with its MZ header at file offset 0 (load addresses are file offsets: the flat
 * copy of this ELF file is the program).
 *
 * The image is linked at offset 100h, right behind the PSP, which is where DOS loads the
 * image of an MZ program: one paragraph above the PSP's segment. The header's initial CS and
 * SS of FFF0h (relative to the load segment) therefore land on the PSP itself, and CS:0100h
 * is the program's first byte. No relocations are needed. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

MAIN_STACK_BYTES = 8192;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                           /* "MZ" */
    SHORT(__file_bytes % 512)               /* bytes in the last 512-byte page */
    SHORT((__file_bytes + 511) / 512)       /* pages in the file */
    SHORT(0)                                /* relocation entries */
    SHORT(2)                                /* header paragraphs */
    SHORT(__extra_paragraphs)               /* memory needed beyond the image */
    SHORT(__extra_paragraphs)               /* and no more */
    SHORT(0xFFF0)                           /* SS: the PSP */
    SHORT(__stack_top)                      /* SP */
    SHORT(0)                                /* checksum, unused */
    SHORT(0x0100)                           /* IP */
    SHORT(0xFFF0)                           /* CS: the PSP */
    SHORT(0x1C)                             /* relocation table, empty */
    SHORT(0)                                /* overlay number */
    LONG(0)
  }

  .text 0x100 : AT(0x20)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __image_end = .;

  /* Run-time initialisers would need a run time that calls them: the program has none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "static initialisers are not run on DOS")

  /* The main stack sits above the zeroed data, at the top of what the program asks for. */
  .bss (NOLOAD) : ALIGN(16)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
    . = ALIGN(16);
    __stack_bottom = .;
    . += MAIN_STACK_BYTES;
    __stack_top = .;
  }

  __file_bytes = 0x20 + __image_end - 0x100;
  __extra_paragraphs = (ALIGN(__stack_top, 16) - ALIGN(__image_end, 16)) / 16;
  ASSERT(__stack_top <= 0xFFF0, "the program outgrows its 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*) }
}
