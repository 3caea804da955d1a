// The lead bytes of the system's ANSI code pages.
#include <windows.h>

#include "code_page.h"

CharSet LeadBytesOf(uint32_t code_page) {
  CharSet lead_bytes;
  CPINFO info;
  if (!GetCPInfo(code_page, &info)) return lead_bytes;
  // Ranges of lead bytes in pairs, ended by a pair of zeros.
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) {
      lead_bytes.set(byte);
    }
  }
  return lead_bytes;
}

CharSet ActiveLeadBytes() {
  // The active code page is fixed for the life of the process.
  static const CharSet active = LeadBytesOf(GetACP());
  return active;
}
