// A token for the application that keeps none of the installer's administrator rights: the
// installer's own, its administrator groups for denying only, no privilege but
// SeChangeNotifyPrivilege, the user its default owner and medium integrity where the system has
// levels.
#pragma once
#include <windows.h>

// Whether this process holds an administrator right to give up: an enabled group that gives
// one. Windows 9x keeps no rights at all; a run that is not elevated holds an administrator's
// groups for denying only. A token that cannot be read counts as holding them.
[[nodiscard]] bool HoldsAdministratorRights();
// This process's token stripped of every administrator right, for starting the application;
// NULL, with the reason in the trace, when it cannot be made.
[[nodiscard]] HANDLE NormalUserToken();
