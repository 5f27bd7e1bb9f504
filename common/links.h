// Links and other reparse points (junctions, symbolic links, mounted volumes). Through one of
// them a path leads wherever its maker chose, and Windows follows them in a path's folders
// without a word: an elevated run must look at what stands at each path it acts on, never
// through it.
#pragma once
#include <windows.h>

enum PathKind {
    PATH_ABSENT,       // nothing there, nor maybe its folder
    PATH_FOLDER,       // a plain folder
    PATH_FILE,         // a plain file (under Wine a symbolic link to a file looks like one too)
    PATH_MOUNT_POINT,  // a volume mounted at a folder: it leads to that volume's root
    PATH_LINK,         // any other reparse point: a junction, a symbolic link, ...
    PATH_UNKNOWN       // it cannot be looked at
};

// What stands at path itself, never following it.
[[nodiscard]] PathKind LookAtPath(const char* path);

// LookAtPath, and for a folder (a plain one, a mounted volume, or a link) its owner and access
// list, read from what stands at path itself, opened without following it, so that a folder
// swapped for a link meanwhile cannot lend it another folder's: *descriptor receives them
// (released with LocalFree), or null when they cannot be read. A folder opened as a reparse
// point that the path now names as a plain one counts as a link.
[[nodiscard]] PathKind LookAtFolderSecurity(const char* path, PSECURITY_DESCRIPTOR* descriptor);

// Opens the plain folder at path itself and holds it: shared for reading and writing, not for
// deleting, so that Windows lets nobody rename, delete or replace it while the handle is open.
// INVALID_HANDLE_VALUE unless path is a plain folder.
[[nodiscard]] HANDLE PinFolder(const char* path);

// Makes the folder at path (one of the folders PinFolderWithoutLinks walks, with its trailing
// backslash when the path has one there) where nothing stood: true when it did, or when
// something stands there now that another made meanwhile, for the walk to look at as it looks
// at any folder.
typedef bool (*FolderMaker)(const char* folder, void* context);

// PinFolder for path, reached from its root (a drive's, or a share's \\server\share) down:
// each folder on the way looked at and held before the one below it is looked at, so that none
// that was passed can be swapped for a link meanwhile (Windows renames no folder while a folder
// below it is open). Each must be a plain folder or a mounted volume (path itself a plain
// folder); one not there is made by make, when given, and then looked at like the others. The
// folder at path, held; INVALID_HANDLE_VALUE otherwise.
[[nodiscard]] HANDLE PinFolderWithoutLinks(const char* path, FolderMaker make = nullptr, void* context = nullptr);

// Whether the two handles are open on one and the same file or folder: the volume and the file
// index, however each was named.
[[nodiscard]] bool IsSameFile(HANDLE first, HANDLE second);

// The owner and access list of the file or folder open at handle (with READ_CONTROL), released
// with LocalFree; null when they cannot be read.
[[nodiscard]] PSECURITY_DESCRIPTOR SecurityOf(HANDLE handle);

// Whether the current directory is the folder open at folder (a handle of PinFolder's): the
// same volume and the same file index, so that a folder swapped between the pin and
// SetCurrentDirectory is told apart from the one held.
[[nodiscard]] bool IsCurrentDirectory(HANDLE folder);

// The error of a file or path that is not there.
[[nodiscard]] bool IsMissingError(DWORD error);
