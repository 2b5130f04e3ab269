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
// Calls segment:offset `target` with the registers of `r`, as an interrupt
// (flags pushed, return by iret) or as a far call; stores the registers the
// callee left and returns its flags. DS and ES are ours again afterwards.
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
	movw 14(%ebp), %es
	movw 0(%ebp), %ax
	movw 2(%ebp), %bx
	movw 4(%ebp), %cx
	movw 6(%ebp), %dx
	movw 8(%ebp), %si
	movw 10(%ebp), %di
	movw 12(%ebp), %bp
	cmpb $0, callKind
	je 3f
	pushfw
3:	lcallw *callTarget
	pushfw
	pushl %ebp
	pushw %ds
	movw %ss, %bp
	movw %bp, %ds
	movl 8(%esp), %ebp
	popw 16(%ebp)
	popl 12(%ebp)
	popw 18(%ebp)
	movw %ax, 0(%ebp)
	movw %bx, 2(%ebp)
	movw %cx, 4(%ebp)
	movw %dx, 6(%ebp)
	movw %si, 8(%ebp)
	movw %di, 10(%ebp)
	movw %es, 14(%ebp)
	movw %ds, %ax
	movw %ax, %es
	cld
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
