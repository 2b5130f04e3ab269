// BREAKIN's resident part: a hook of INT 21h that types Ctrl-C (into the
// BIOS keyboard buffer, as the keyboard would) at the Nth call of one DOS
// function (for a write, into an open file only). DOS then finds the break
// itself, before it carries the call out.
	.code16
	.text
	.globl breakinOldVector, breakinCountdown, breakinFunction, BreakinHook
breakinOldVector:
	.long 0
breakinCountdown:
	.word 0
breakinFunction:
	.byte 0x40

BreakinHook:
	cmpb %cs:breakinFunction, %ah
	jne 1f
	cmpb $0x40, %ah
	jne 2f
	// Handles 0 to 4 are the standard ones.
	cmpw $5, %bx
	jb 1f
2:	cmpw $0, %cs:breakinCountdown
	je 1f
	decw %cs:breakinCountdown
	jnz 1f
	pushw %ax
	pushw %cx
	movb $0x05, %ah
	movw $0x2E03, %cx
	int $0x16
	popw %cx
	popw %ax
1:	ljmpw *%cs:breakinOldVector
