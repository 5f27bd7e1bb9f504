// Faults and kills at an exact call: the test program's own import table entry of a system
// function pointed at a stand-in. The product's objects are linked into the test program, so
// their calls go through that table.
#pragma once

// Points the running program's import of dll!function at replacement; returns the function
// it called before (null when the program does not import it).
void* ReplaceImport(const char* dll, const char* function, void* replacement);
