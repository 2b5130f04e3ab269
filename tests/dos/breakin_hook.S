// BREAKIN's resident part: a hook of INT 21h that types Ctrl-C (into the
// BIOS keyboard buffer, as the keyboard would) when a program writes into an
// open file for the Nth time. DOS then finds the break itself.
	.code16
	.text
	.globl breakinOldVector, breakinCountdown, BreakinHook
breakinOldVector:
	.long 0
breakinCountdown:
	.word 0

BreakinHook:
	cmpb $0x40, %ah
	jne 1f
	// Handles 0 to 4 are the standard ones.
	cmpw $5, %bx
	jb 1f
	cmpw $0, %cs:breakinCountdown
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
