// Room for what the build writes into libquor.so after linking
// (tools/defer_relocations.py): the packed relative relocations (a count of
// words, then the words), the exported objects among them (a count, then
// name, address and size of each), and the number of linkage relocations
// that the library binds itself (0: the loader binds them all). It is
// assembled, not compiled, so that no compiler sees the zeros of the link
// and folds them into the code that reads them.

    .section .rodata.quor_relr, "a"
    .p2align 3
    .globl __quor_relr
    .hidden __quor_relr
    .type __quor_relr, @object
__quor_relr:
    .zero 8 * 1024
    .size __quor_relr, . - __quor_relr

    .globl __quor_copied
    .hidden __quor_copied
    .type __quor_copied, @object
__quor_copied:
    .zero 8 * 256
    .size __quor_copied, . - __quor_copied

    .globl __quor_lazy_count
    .hidden __quor_lazy_count
    .type __quor_lazy_count, @object
__quor_lazy_count:
    .zero 8
    .size __quor_lazy_count, . - __quor_lazy_count

    .section .note.GNU-stack, "", @progbits
