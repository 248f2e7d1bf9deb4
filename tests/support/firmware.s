# A small firmware made of data only, so any host's assembler takes it:
# a vector table and code-like bytes in flash, a RAM section loaded from
# flash, zero-initialised RAM, and a configuration word far up in flash.
  .section .isr_vector,"a"
  .long 0x20002000, 0x08000301, 0x08000305, 0x08000309

  .text
  .set i, 0
  .rept 1500
  .byte (i * 7 + 3) & 0xFF
  .set i, i + 1
  .endr

  .section .rodata,"a"
  .ascii "firmware tables\n"

  .data
  .long 0xDEADBEEF, 0xCAFEBABE

  .bss
  .fill 64, 1, 0

  .section .config,"a"
  .long 0x0C0FFEE1, 0x12345678
