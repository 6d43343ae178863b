// Room for the packed relative relocations of libquor.so. The build fills
// it after linking (tools/pack_relocs.py): a count of words, then the words.
// It is assembled, not compiled, so that no compiler sees its contents as
// the zeros of the link and folds them into the code that reads it.

    .section .rodata.quor_relr, "a"
    .p2align 3
    .globl __quor_relr
    .hidden __quor_relr
    .type __quor_relr, @object
__quor_relr:
    .zero 8 * 1024
    .size __quor_relr, . - __quor_relr

    .section .note.GNU-stack, "", @progbits
