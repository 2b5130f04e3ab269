// BREAKIN's resident part: a hook of INT 21h that, at the Nth call of one
// DOS function (for a write, into an open file only), types Ctrl-C into the
// BIOS keyboard buffer, as the keyboard would, so that DOS finds the break
// itself before it carries the call out; or calls the program's critical-
// error handler the way DOS calls it, for an error that allows no "Fail".
	.code16
	.text
	.globl breakinOldVector, breakinCountdown, breakinFunction, breakinCritical, BreakinHook
breakinOldVector:
	.long 0
breakinCountdown:
	.word 0
breakinFunction:
	.byte 0x40
breakinCritical:
	.byte 0
criticalVector:
	.long 0
savedAx:
	.word 0
savedDs:
	.word 0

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
	cmpb $0, %cs:breakinCritical
	jne Critical
	pushw %ax
	pushw %cx
	movb $0x05, %ah
	movw $0x2E03, %cx
	int $0x16
	popw %cx
	popw %ax
1:	ljmpw *%cs:breakinOldVector

// The stack as DOS leaves it for INT 24h: the caller's return, its
// registers from AX (on top) to ES, then the handler's own frame. AH: a
// write in the data area, "Retry" and "Ignore" allowed, "Fail" not; AL the
// drive; DI the error (write-protected).
Critical:
	movw %ax, %cs:savedAx
	movw %ds, %cs:savedDs
	xorw %ax, %ax
	movw %ax, %ds
	movw 0x90, %ax
	movw %ax, %cs:criticalVector
	movw 0x92, %ax
	movw %ax, %cs:criticalVector+2
	movw %cs:savedDs, %ds
	movw %cs:savedAx, %ax
	pushw %es
	pushw %ds
	pushw %bp
	pushw %di
	pushw %si
	pushw %dx
	pushw %cx
	pushw %bx
	pushw %ax
	movw $0x3700, %ax
	xorw %di, %di
	pushfw
	lcallw *%cs:criticalVector
	// A handler that came back: the call fails ("fail on INT 24h").
	popw %ax
	popw %bx
	popw %cx
	popw %dx
	popw %si
	popw %di
	popw %bp
	popw %ds
	popw %es
	movw $0x53, %ax
	stc
	lretw $2
