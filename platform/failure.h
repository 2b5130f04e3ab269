// Why the last file-service call failed, where the platform can say: the
// host names the reason its system gave. DOS error codes carry no text, so
// the DOS build leaves `failureReason` null and its messages stay bare.
#pragma once

// The reason for the last file-service call if that call failed, else null.
extern const char* (*failureReason)();

inline const char* FailureReason() { return failureReason != nullptr ? failureReason() : nullptr; }
