/* The stack switch of the host runtime's contexts on x86-64 (System V ABI):
   the callee-saved registers and the floating-point control words go on the
   stack being left, and come off the stack being resumed, in the frame that
   context_frame.h lays out. No system call: swapcontext also saves the signal
   mask with one, which costs far more than the switch itself.

   Both functions carry call frame information, so that a debugger, a
   profiler or an unwinder walks through a switch, and stops at the
   trampoline, the outermost frame of every context. */
#include "context_frame.h"

#if defined(REZIRAVE2_HOSTRT_STACK_SWITCH)

/* The pushes below lay out the frame from its top down. */
#if REZIRAVE2_FRAME_RETURN + 8 != REZIRAVE2_FRAME_SWITCH_BYTES || REZIRAVE2_FRAME_RBP + 8 != REZIRAVE2_FRAME_RETURN \
    || REZIRAVE2_FRAME_RBX + 8 != REZIRAVE2_FRAME_RBP || REZIRAVE2_FRAME_R12 + 8 != REZIRAVE2_FRAME_RBX              \
    || REZIRAVE2_FRAME_R13 + 8 != REZIRAVE2_FRAME_R12 || REZIRAVE2_FRAME_R14 + 8 != REZIRAVE2_FRAME_R13              \
    || REZIRAVE2_FRAME_R15 + 8 != REZIRAVE2_FRAME_R14 || REZIRAVE2_FRAME_CONTROL_BYTES != REZIRAVE2_FRAME_R15
#error "context_frame.h does not describe the frame the pushes of rezirave2_swap_stack make"
#endif

/* Indirect branch tracking: with it on, an indirect call or jump must land on
   an endbr64. */
#if defined(__CET__) && (__CET__ & 1)
#define _CET_ENDBR endbr64
#else
#define _CET_ENDBR
#endif

    .text

/* void rezirave2_swap_stack(void** save, void* load)
   Pushes the caller's frame, stores the stack pointer in *save, continues on
   the stack `load` points into (a frame that an earlier switch pushed, or
   the first frame of a new context) and returns where that frame says. */
    .p2align 4
    .globl rezirave2_swap_stack
    .hidden rezirave2_swap_stack
    .type rezirave2_swap_stack, @function
rezirave2_swap_stack:
    .cfi_startproc
    _CET_ENDBR
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    subq $REZIRAVE2_FRAME_CONTROL_BYTES, %rsp
    .cfi_adjust_cfa_offset REZIRAVE2_FRAME_CONTROL_BYTES
    stmxcsr REZIRAVE2_FRAME_MXCSR(%rsp)
    fnstcw REZIRAVE2_FRAME_X87_CW(%rsp)
    movq %rsp, (%rdi)
    /* From here on the frame is the resumed context's; it has the same
       layout, so the rules above describe it, and an unwinder now walks the
       resumed context's frames. */
    movq %rsi, %rsp
    ldmxcsr REZIRAVE2_FRAME_MXCSR(%rsp)
    fldcw REZIRAVE2_FRAME_X87_CW(%rsp)
    addq $REZIRAVE2_FRAME_CONTROL_BYTES, %rsp
    .cfi_adjust_cfa_offset -REZIRAVE2_FRAME_CONTROL_BYTES
    popq %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    popq %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    popq %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    popq %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    popq %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
    ret
    .cfi_endproc
    .size rezirave2_swap_stack, .-rezirave2_swap_stack

/* Where the first switch to a new context returns to: rezirave2_context_start,
   one byte into the trampoline. An unwinder looks up the instruction before a
   return address, so that byte keeps the lookup in the trampoline, whose
   return address is undefined: unwinding ends at this frame, also while the
   switch that starts the context is still popping its frame. The stack is
   empty then but for 16 bytes of zeros, and 16-byte aligned, so the call
   enters rezirave2_context_started as the ABI requires. That never returns.
   Only a `ret` reaches this code, so it needs no endbr64. */
    .p2align 4
    .globl rezirave2_context_trampoline
    .hidden rezirave2_context_trampoline
    .type rezirave2_context_trampoline, @function
rezirave2_context_trampoline:
    .cfi_startproc
    .cfi_undefined rip
    nop
    .globl rezirave2_context_start
    .hidden rezirave2_context_start
rezirave2_context_start:
    call rezirave2_context_started
    ud2
    .cfi_endproc
    .size rezirave2_context_trampoline, .-rezirave2_context_trampoline

/* The object's CET properties. It claims indirect branch tracking when built
   for it (rezirave2_swap_stack starts with endbr64, and the code makes no
   indirect call or jump), but never shadow stacks: a switch returns on another
   stack than the one it was called on, to a return address that a shadow
   stack has not recorded, and the processor would fault on that `ret`.
   Supporting shadow stacks would take one per context and switching it
   along (rstorssp, saveprevssp). Instead, since the linker marks a program
   SHSTK only when every object it links is, a program that links this one
   is not, and the C library's loader never enables a shadow stack for it
   (unless the link forces the mark with -z shstk, which breaks the switch). */
#if defined(__CET__) && (__CET__ & 1)
    .section .note.gnu.property, "a", @note
    .p2align 3
    .long 4          /* name size: "GNU" and its NUL */
    .long 16         /* descriptor size: one property, padded to 8 bytes */
    .long 5          /* NT_GNU_PROPERTY_TYPE_0 */
    .asciz "GNU"
    .long 0xc0000002 /* GNU_PROPERTY_X86_FEATURE_1_AND */
    .long 4          /* the property's size */
    .long 1          /* GNU_PROPERTY_X86_FEATURE_1_IBT; SHSTK (2) left out */
    .p2align 3
#endif

#endif /* REZIRAVE2_HOSTRT_STACK_SWITCH */

/* The stack stays non-executable. */
    .section .note.GNU-stack, "", @progbits
