// A folder's access list as Wine reads it back. Wine keeps no DACL as set: it maps it to Unix
// mode bits and reads back a synthesized one, with an Everyone entry exactly while others may
// read. A folder made with the default security therefore reads back with that entry, and one
// given a DACL without Everyone reads back without it.
#pragma once
#include <windows.h>

#include <string>

// True when the folder's access list, as read back, allows Everyone anything.
bool AllowsEveryone(const std::string& path);
// Gives the folder the access list that sddl describes ("D:..."); under Wine only what maps to
// Unix mode bits stays: an entry granting Everyone write makes the folder open to all.
bool SetFolderSddl(const std::string& path, const std::string& sddl);
// Gives path (a folder or file) an access list that lets Everyone change it: what another
// account's plant, or a folder opened up to all, looks like (Wine keeps it as Unix mode bits).
bool OpenToEveryone(const std::string& path);
// Answers a query for an object's security, as GetSecurityInfo and GetNamedSecurityInfoA do,
// with the descriptor that sddl describes: for hooks that show what Wine cannot keep.
DWORD AnswerWithSddl(const char* sddl, PSID* owner, PSID* group, PACL* list, PACL* audit,
                     PSECURITY_DESCRIPTOR* descriptor);
// Whether others can change the folder at path, as the program itself judges it
// (ObjectLetsOthersModify).
bool OthersCanChange(const std::string& path);
