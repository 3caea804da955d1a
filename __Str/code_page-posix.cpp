// POSIX texts have no ANSI code page: every byte is a character.
#include "code_page.h"

CharSet LeadBytesOf(uint32_t) { return CharSet(); }

CharSet ActiveLeadBytes() { return CharSet(); }
