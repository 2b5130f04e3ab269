// The handlers DOS calls on Ctrl-Break (INT 23h) and on a critical error
// (INT 24h). Both run in 16-bit code and find the program's data segment in
// a word of the code segment, since DS may be anything when they are called.

	.code16
	.text

	.globl dosBreakDataSegment
dosBreakDataSegment:
	.word 0
// Set once the run is ending: a second break or error no longer ends it.
ending:
	.byte 0

// A critical error: the call fails ("Fail"), never "Ignore", which would let a
// failed write look done. Where DOS allows no "Fail", the run ends as on a
// break: the handler leaves DOS through the application's own stack, as it
// may, and DOS is itself again at the next call above 0Ch.
	.globl DosCriticalErrorHandler
DosCriticalErrorHandler:
	testb $0x08, %ah
	jz 1f
	movb $3, %al
	iret
1:	cmpb $0, %cs:ending
	jne 2f
	pushw %ax
	movw %ss, %ax
	cmpw %cs:dosBreakDataSegment, %ax
	popw %ax
	jne 2f
	// INT 24h's own frame and the registers of the INT 21h call.
	addw $24, %sp
	jmp EndRun
	// Not on our stack, or ending already: DOS's own termination.
2:	movb $2, %al
	iret

// Ctrl-Break: DOS calls us on the stack of the interrupted call, where any
// DOS function may be used.
	.globl DosBreakHandler
DosBreakHandler:
	cmpb $0, %cs:ending
	jne 1f
	pushw %ax
	movw %ss, %ax
	cmpw %cs:dosBreakDataSegment, %ax
	popw %ax
	je EndRun
	// Not on our stack: DOS ends the program (carry set on a far return).
	stc
	lretw
	// Ending already: the call goes on.
1:	iret

EndRun:
	movb $1, %cs:ending
	movw %cs:dosBreakDataSegment, %ax
	movw %ax, %ds
	movw %ax, %es
	movzwl %sp, %esp
	cld
	sti
	calll DosEndInterruptedRun
	// Not reached: the call above ends the program.
	movw $0x4C01, %ax
	int $0x21
