// __quor_lazy_resolve: where a first call of an imported function lands.
//
// The procedure linkage table entry of a function not yet bound pushes the
// function's index in the table of linkage relocations and jumps to the
// table's first entry, which pushes one more word and jumps here (the
// x86-64 lazy binding sequence). This saves every register that may carry
// an argument (%rax carries the vector-register count of a variadic call),
// asks __quor_lazy_bind (relocate.cpp) for the function's address, which
// also stores it in the function's slot so that later calls go straight
// there, restores the registers and jumps to the function as if called.

    .text
    .p2align 4
    .globl __quor_lazy_resolve
    .hidden __quor_lazy_resolve
    .type __quor_lazy_resolve, @function
__quor_lazy_resolve:
    .cfi_startproc
    // 0(%rsp): the pushed word, 8(%rsp): the index, 16(%rsp): the caller's return address.
    .cfi_def_cfa_offset 24
    pushq %rax
    .cfi_adjust_cfa_offset 8
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    pushq %r8
    .cfi_adjust_cfa_offset 8
    pushq %r9
    .cfi_adjust_cfa_offset 8
    pushq %r10
    .cfi_adjust_cfa_offset 8
    // Eight vector registers, and 8 bytes more to align the call.
    subq $136, %rsp
    .cfi_adjust_cfa_offset 136
    movups %xmm0, 0(%rsp)
    movups %xmm1, 16(%rsp)
    movups %xmm2, 32(%rsp)
    movups %xmm3, 48(%rsp)
    movups %xmm4, 64(%rsp)
    movups %xmm5, 80(%rsp)
    movups %xmm6, 96(%rsp)
    movups %xmm7, 112(%rsp)
    movq 208(%rsp), %rdi        // the index: 136 + 8 * 8 + 8
    call __quor_lazy_bind
    movq %rax, %r11
    movups 0(%rsp), %xmm0
    movups 16(%rsp), %xmm1
    movups 32(%rsp), %xmm2
    movups 48(%rsp), %xmm3
    movups 64(%rsp), %xmm4
    movups 80(%rsp), %xmm5
    movups 96(%rsp), %xmm6
    movups 112(%rsp), %xmm7
    addq $136, %rsp
    .cfi_adjust_cfa_offset -136
    popq %r10
    .cfi_adjust_cfa_offset -8
    popq %r9
    .cfi_adjust_cfa_offset -8
    popq %r8
    .cfi_adjust_cfa_offset -8
    popq %rcx
    .cfi_adjust_cfa_offset -8
    popq %rdx
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    popq %rax
    .cfi_adjust_cfa_offset -8
    addq $16, %rsp
    .cfi_adjust_cfa_offset -16
    jmpq *%r11
    .cfi_endproc
    .size __quor_lazy_resolve, . - __quor_lazy_resolve

    .section .note.GNU-stack, "", @progbits
