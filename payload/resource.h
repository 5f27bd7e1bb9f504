// The program's raw-data resources and writing a block of memory to a file.
#pragma once

enum { RESOURCE_MANIFEST = 1010, RESOURCE_BUNDLE = 1011 };

// Read-only bytes of RCDATA resource id, valid for the life of the process; null and 0 when absent.
[[nodiscard]] const unsigned char* LoadPayloadResource(int id, int* size);
// Writes a new file: 0 when it cannot be created (something stands at name, which is never
// opened) or does not take all the bytes (a full disk), or, with reachDisk, when they cannot
// be made to reach the disk before it is closed.
[[nodiscard]] int WriteBufferToFile(const void* data, int length, const char* name, bool reachDisk = false);
