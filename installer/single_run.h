// One installation of Wavelo at a time on the machine, whoever starts it: a login script and a
// person, or a distribution system that tries again, would otherwise write the same files at
// once, each truncating what the other has just checked.
#pragma once

// Takes the machine-wide lock before anything is written; 0 when another run holds it. Only
// administrators and SYSTEM can make or hold the lock: where the system has private namespaces
// it lives in one that only they can create; elsewhere, a lock of that name owned by any other
// account is no run's, and the run goes on without one (the trace says so).
[[nodiscard]] int TakeInstallationLock();
void ReleaseInstallationLock();
// What a person is told when another run holds the lock.
extern const char AnotherInstallation[];
