// One installation of Wavelo at a time on the machine, whoever starts it: a login script and a
// person, or a distribution system that tries again, would otherwise write the same files at
// once, each truncating what the other has just checked.
#pragma once

// Takes the machine-wide lock before anything is written; 0 when another run holds it.
[[nodiscard]] int TakeInstallationLock();
void ReleaseInstallationLock();
