// A registry key's values kept as bytes, so that a run can put the key back exactly as it
// found it: every value with its name, type and data, or the key's absence. Subkeys are
// neither kept nor touched.
#pragma once
#include <windows.h>
#include <stddef.h>

// The values of the key name below root\parent, as bytes (malloc'ed, *size of them); null when
// they cannot be read. *absent tells that there is no such key (then null and no bytes).
[[nodiscard]] unsigned char* SaveKeyValues(HKEY root, const char* parent, const char* name, size_t* size,
                                           bool* absent);
// Makes the key hold exactly the saved values (null saved: removes the key again). 0 when the
// bytes are no such record, or the key cannot be made so.
[[nodiscard]] int RestoreKeyValues(HKEY root, const char* parent, const char* name, const unsigned char* saved,
                                   size_t size);
// Makes the keys below root\parent reach the disk, as the record that relies on them must not
// before them; a flush that fails leaves what the system writes anyway.
void FlushKeys(HKEY root, const char* parent);
