// Room for what the build writes into libquor.so after linking
// (tools/defer_relocations.py): the packed relative relocations (a count of
// words, then the words), the exported objects among them (a count, then
// name, address and size of each), the number of linkage relocations that
// the library binds itself (0: the loader binds them all) with the hash
// and length of each one's name, and the relocations naming symbols that it
// binds when it is loaded (a count, then each relocation and its name's
// hash and length). It is assembled, not compiled, so that no compiler sees
// the zeros of the link and folds them into the code that reads them.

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

    .globl __quor_lazy_names
    .hidden __quor_lazy_names
    .type __quor_lazy_names, @object
__quor_lazy_names:
    .zero 8 * 256
    .size __quor_lazy_names, . - __quor_lazy_names

    .globl __quor_symbolic
    .hidden __quor_symbolic
    .type __quor_symbolic, @object
__quor_symbolic:
    .zero 8 + 32 * 96
    .size __quor_symbolic, . - __quor_symbolic

    .section .note.GNU-stack, "", @progbits
