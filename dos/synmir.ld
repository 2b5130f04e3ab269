/* A small-model MZ executable: the 32-byte header, the code at CS:0, then
   one 64 KB segment for data, heap and stack with DS = SS. No relocations:
   the start-up takes its data segment from SS. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

STACK_BYTES = DEFINED(STACK_BYTES) ? STACK_BYTES : 12288;
MIN_HEAP_BYTES = DEFINED(MIN_HEAP_BYTES) ? MIN_HEAP_BYTES : 36928;

PHDRS {
  header PT_LOAD;
  code PT_LOAD;
  data PT_LOAD;
}

SECTIONS {
  .header 0 : AT(0) {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_bytes % 512)                  /* bytes in the last page */
    SHORT((__file_bytes + 511) / 512)          /* pages */
    SHORT(0)                                   /* relocations */
    SHORT(2)                                   /* header paragraphs */
    SHORT(__extra_paragraphs)                  /* minimum memory beyond the image */
    SHORT(__extra_paragraphs)                  /* maximum: nothing more */
    SHORT(__code_bytes / 16)                   /* SS, relative to the image */
    SHORT(__stack_top)                         /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS, relative to the image */
    SHORT(0x1C)                                /* relocation table offset */
    SHORT(0)                                   /* overlay */
    LONG(0)
  } :header

  .text 0 : AT(32) {
    *(.startup)
    *(.text .text.*)
    . = ALIGN(16);
  } :code
  __code_bytes = SIZEOF(.text);

  .data 0 : AT(32 + __code_bytes) {
    /* Nothing lives at DS:0, which would compare equal to a null pointer. */
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
    . = ALIGN(16);
  } :data
  __data_file_bytes = SIZEOF(.data);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  } :data

  __heap_start = __bss_end;
  __stack_top = 0xFFF0;
  __heap_end = __stack_top - STACK_BYTES;
  __file_bytes = 32 + __code_bytes + __data_file_bytes;
  __extra_paragraphs = (0x10000 - __data_file_bytes) / 16;

  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}

ASSERT(__code_bytes <= 0x10000, "the code exceeds its 64 KB segment")
ASSERT(__heap_end >= __heap_start + MIN_HEAP_BYTES,
       "the data segment leaves less heap than the copy buffer needs")
