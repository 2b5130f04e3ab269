// DOS wildcard matching of one name against one pattern, case-insensitive.
// A name splits at its last dot (a leading dot does not split) into a base
// and an extension; the pattern's name part matches the base and its
// extension part the extension. "*" matches the rest of its part, "?" one
// character or nothing at the end of its part, ".*" any extension or none.
// Long names match by the same rule, without cutting them to 8.3.
#pragma once

bool MatchesPattern(const char* pattern, const char* name);
// True when the text holds "*" or "?".
bool HasWildcard(const char* text);
