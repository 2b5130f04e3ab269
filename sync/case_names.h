// Names on file systems that resolve them without case. Where one directory
// of a pair folds case and the other does not, an exact lookup on the one
// that tells cases apart may miss a name that the other holds in another
// case, and two of its names may be one name on the other side. These checks
// run before a found entry is judged, so that nothing is copied over or
// deleted on the word of such a lookup.
#pragma once
#include "platform/capacity.h"
#include "sync/walk.h"

// Which directories of the pair being walked fold case.
struct CaseFolding {
  uint8_t source;
  uint8_t dest;
};

// Asks the platform about the directories that the working paths hold now.
CaseFolding ProbeCaseFolding(const Walk* walk);

// For an entry that a pass found, whose name ends both working paths after
// `sourceLength` and `destLength` characters; `reverse` tells the side it was
// found on, `directories` the pass. Where a name that the side which tells
// cases apart holds in another case stands for the counterpart, that side's
// working path takes its spelling. False when the entry must be left alone:
// that side holds the name in more than one case, which is reported once per
// pair of names.
bool SettleCaseNames(Walk* walk, CaseFolding folding, bool reverse, bool directories,
                     size_t sourceLength, size_t destLength);
