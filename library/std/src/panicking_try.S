// quor_try(body, data, exception_out): calls body(data) under a catch-all
// landing pad. This is the library's "try" primitive: the one place where a
// frame catches, described by hand-written unwind tables and an exception
// table whose only call site catches everything (type index 1, no type
// table: the personality routine treats every catch clause as catch-all).
//
// Returns 0 when body returns; 1 when a panic reached the landing pad, with
// the exception object stored in *exception_out.

    .text
    .p2align 4
    .globl quor_try
    .type quor_try, @function
quor_try:
.Lfunc_begin:
    .cfi_startproc
    .cfi_personality 0x9b, DW.ref.quor_eh_personality
    .cfi_lsda 0x1b, .Llsda
    pushq %rbx
    .cfi_def_cfa_offset 16
    .cfi_offset %rbx, -16
    movq %rdx, %rbx
    movq %rdi, %rax
    movq %rsi, %rdi
.Lcall_begin:
    call *%rax
.Lcall_end:
    xorl %eax, %eax
    popq %rbx
    .cfi_remember_state
    .cfi_def_cfa_offset 8
    ret
.Llanding_pad:
    .cfi_restore_state
    // The personality routine put the exception pointer in rax.
    movq %rax, (%rbx)
    movl $1, %eax
    popq %rbx
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
.Lfunc_end:
    .size quor_try, .Lfunc_end - quor_try

    .section .gcc_except_table, "a", @progbits
    .p2align 2
.Llsda:
    .byte 0xff                      // landing pads are relative to the function start
    .byte 0xff                      // no type table
    .byte 0x01                      // call sites in ULEB128
    .uleb128 .Lcall_sites_end - .Lcall_sites
.Lcall_sites:
    .uleb128 .Lcall_begin - .Lfunc_begin
    .uleb128 .Lcall_end - .Lcall_begin
    .uleb128 .Llanding_pad - .Lfunc_begin
    .uleb128 1                      // first action record
.Lcall_sites_end:
    .byte 1                         // type index 1: catch
    .byte 0                         // no next action

    .hidden DW.ref.quor_eh_personality
    .weak DW.ref.quor_eh_personality
    .section .data.rel.local.DW.ref.quor_eh_personality, "awG", @progbits, DW.ref.quor_eh_personality, comdat
    .p2align 3
    .type DW.ref.quor_eh_personality, @object
    .size DW.ref.quor_eh_personality, 8
DW.ref.quor_eh_personality:
    .quad quor_eh_personality

    .section .note.GNU-stack, "", @progbits
