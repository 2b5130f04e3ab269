// Start-up and the one gateway to interrupts and far calls.
//
// clang's 16-bit code is 32-bit code with size prefixes: its functions
// return with retl, so they are called with calll, and it passes stack
// addresses as data pointers, so DS equals SS throughout (small model).

	.code16

	.section .startup,"ax",@progbits
	.globl _start
_start:
	// A 386 or later, told by the flags: an 8086 keeps bits 12-15 set, a
	// 286 in real mode keeps them clear. Only 8086 code up to here.
	pushfw
	popw %bx
	movw %bx, %ax
	andw $0x0FFF, %ax
	pushw %ax
	popfw
	pushfw
	popw %ax
	andw $0xF000, %ax
	cmpw $0xF000, %ax
	je 9f
	orw $0xF000, %ax
	pushw %ax
	popfw
	pushfw
	popw %ax
	testw $0xF000, %ax
	jnz 8f
9:	movw %ss, %ax
	movw %ax, %ds
	movw $needs386, %dx
	movb $0x09, %ah
	int $0x21
	movw $0x4C01, %ax
	int $0x21

	// DOS enters with DS = ES = our PSP and SS:SP in the data segment.
8:	pushw %bx
	popfw
	movw %ds, %dx
	movw %ss, %ax
	movw %ax, %ds
	movw %ax, %es
	movzwl %sp, %esp
	cld
	movw $__bss_start, %di
	movw $__bss_end, %cx
	subw %di, %cx
	xorb %al, %al
	rep stosb
	movw %dx, dosPspSegment
	movl $__init_array_start, %esi
1:	cmpl $__init_array_end, %esi
	jae 2f
	calll *(%esi)
	addl $4, %esi
	jmp 1b
2:	calll DosMain
	movb $0x4C, %ah
	int $0x21

	.text
// uint16_t DosCall(uint32_t target, int asInterrupt, DosRegisters* r)
// Calls segment:offset `target` with all registers of `r` loaded (DS and ES
// too) and its pushed words on the stack, as an interrupt (flags pushed,
// return by iret) or as a far procedure; stores the registers the callee
// left and returns its flags. The stack is put back whether or not the
// callee took its words off it; DS and ES are ours again afterwards.
// Record offsets: si 0, ds 2, di 4, es 6, ax 8, bx 10, cx 12, dx 14, bp 16,
// flags 18, pushed words 20 to 25, their count 26.
	.globl DosCall
DosCall:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 20(%esp), %eax
	movl %eax, callTarget
	movb 24(%esp), %al
	movb %al, callKind
	movl 28(%esp), %ebp
	pushl %ebp
	movl %esp, savedStack
	movw 26(%ebp), %cx
	leal 20(%ebp), %esi
1:	jcxz 2f
	pushw (%esi)
	addl $2, %esi
	decw %cx
	jmp 1b
	// EBP addresses through SS, which stays ours while DS changes.
2:	movw 6(%ebp), %es
	movw 0(%ebp), %si
	movw 4(%ebp), %di
	movw 8(%ebp), %ax
	movw 10(%ebp), %bx
	movw 12(%ebp), %cx
	movw 14(%ebp), %dx
	movw 2(%ebp), %ds
	movw 16(%ebp), %bp
	cmpb $0, %ss:callKind
	je 3f
	pushfw
3:	lcallw *%ss:callTarget
	pushfw
	pushw %ds
	pushl %ebp
	movw %ss, %bp
	movw %bp, %ds
	movl savedStack, %ebp
	movl (%ebp), %ebp
	popl 16(%ebp)
	popw 2(%ebp)
	popw 18(%ebp)
	movw %si, 0(%ebp)
	movw %di, 4(%ebp)
	movw %es, 6(%ebp)
	movw %ax, 8(%ebp)
	movw %bx, 10(%ebp)
	movw %cx, 12(%ebp)
	movw %dx, 14(%ebp)
	movw %ds, %ax
	movw %ax, %es
	cld
	movl savedStack, %esp
	popl %ebp
	movzwl 18(%ebp), %eax
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	retl

	.section .rodata.needs386,"a",@progbits
needs386:
	.ascii "Synmir needs a 386 or later.\r\n$"

	.bss
	.globl dosPspSegment
dosPspSegment:
	.space 2
callKind:
	.space 2
callTarget:
	.space 4
savedStack:
	.space 4
