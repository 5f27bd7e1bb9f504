// Bounded string joins into fixed path buffers. A join that does not fit writes an empty
// string and reports 0, so a too-long path is never cut into a different, valid one.
#pragma once
#include <stddef.h>

[[nodiscard]] int JoinPath(char* out, size_t outSize, const char* first, const char* second);
[[nodiscard]] int CopyPath(char* out, size_t outSize, const char* text);

// ANSI paths in the system code page, read character by character: the second byte of a
// double-byte character may be 0x5C, and is no backslash.
[[nodiscard]] int EndsWithBackslash(const char* path);
// Appends a backslash unless path already ends with one; 0 (and path emptied) when it does not fit.
[[nodiscard]] int AppendBackslash(char* path, size_t pathSize);
// path (MAX_PATH bytes or fewer) into folder (MAX_PATH bytes) without the trailing backslash of a
// folder below a root: a drive's root keeps it ("C:" names a current directory), and under Wine
// that backslash would lead through a link to its target. 0 when it does not fit.
[[nodiscard]] int CopyFolderWithoutBackslash(char* folder, const char* path);
// Cuts path to the folder above its last one, that folder's backslash kept ("C:\A\B\" and
// "C:\A\B" become "C:\A\"); 0, and path as it was, when nothing stands above.
[[nodiscard]] int CutToParentFolder(char* path);
// The end of the folder of a path that begins at at: just past its backslash, or the path's end
// when no backslash follows. Walked by characters, as above.
[[nodiscard]] char* NextPrefixEnd(char* at);
void DirectoryOfPath(char* path);  // cuts path in place after its last backslash or colon
// A relative path (a manifest's) without its "." folders, in which two spellings can name one
// file; compared without regard to letter case, as Windows names files.
void PlainPath(const char* path, char* plain, size_t size);
// The length of path's root with its backslash: 3 for "C:\...", that of "\\server\share\" for a
// path on a share ("\\?\C:\" is of that form too); 0 for a path of any other form.
[[nodiscard]] int RootLength(const char* path);
