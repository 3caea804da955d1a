// Settings files saved as UTF-16LE with their byte-order mark (Notepad's
// "Unicode"): Windows' private-profile functions read them as text and keep
// them in that encoding when writing; the POSIX stand-in does the same by
// turning such a file into UTF-8 text (the ANSI code page on Linux) and back.
#pragma once

#include <string>

// Returns true when `bytes` begin with the UTF-16LE byte-order mark FF FE.
bool IsUtf16LeText(const std::string& bytes);

// Returns the UTF-8 text of a UTF-16LE file's `bytes`, mark dropped. A lone
// surrogate becomes its own three-byte sequence, so that Utf8ToUtf16Le gives
// it back unchanged; an odd last byte is no character and is dropped.
std::string Utf16LeToUtf8(const std::string& bytes);

// Returns `text` as UTF-16LE bytes after the byte-order mark. A byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
std::string Utf8ToUtf16Le(const std::string& text);
