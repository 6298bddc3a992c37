/* The frame that a stack switch of the host runtime's contexts pushes on the
   stack it leaves and pops from the stack it resumes, as byte offsets from
   the saved stack pointer, lowest address first. Preprocessor macros only, so
   that the switch (context_switch_x86_64.S) and the C++ that writes a new
   context's first frame (contexts.cpp, which checks its struct against them)
   share one description. */
#ifndef REZIRAVE2_HOSTRT_CONTEXT_FRAME_H
#define REZIRAVE2_HOSTRT_CONTEXT_FRAME_H

/* Whether contexts switch with the x86-64 code rather than ucontext: on
   x86-64 with 64-bit pointers, unless the build asks for ucontext. */
#if defined(__x86_64__) && !defined(__ILP32__) && !defined(REZIRAVE2_HOSTRT_UCONTEXT)
#define REZIRAVE2_HOSTRT_STACK_SWITCH 1
#endif

/* The floating-point control words: MXCSR (4 bytes) and the x87 control
   word (2 bytes), then 2 unused bytes. */
#define REZIRAVE2_FRAME_MXCSR 0
#define REZIRAVE2_FRAME_X87_CW 4
#define REZIRAVE2_FRAME_CONTROL_BYTES 8
/* The callee-saved registers, in the reverse of the order they are pushed. */
#define REZIRAVE2_FRAME_R15 8
#define REZIRAVE2_FRAME_R14 16
#define REZIRAVE2_FRAME_R13 24
#define REZIRAVE2_FRAME_R12 32
#define REZIRAVE2_FRAME_RBX 40
#define REZIRAVE2_FRAME_RBP 48
/* Where the switch returns to: its caller's call pushed it. */
#define REZIRAVE2_FRAME_RETURN 56
/* All that a switch pushes and pops, its return address included. */
#define REZIRAVE2_FRAME_SWITCH_BYTES 64
/* A new context's first frame: the above and 16 bytes of padding between
   the return address and the top of the stack, which keep the frame a
   multiple of 16 bytes long (see contexts.cpp). */
#define REZIRAVE2_FRAME_FIRST_BYTES 80

#endif
