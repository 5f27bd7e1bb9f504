// Waiting without freezing the windows: the long steps of the installation (the file phase,
// the vendor's installer) run while the thread that owns the dialogs goes on answering them.
#pragma once
#include <windows.h>

// Waits for object while dispatching what arrives for this thread's windows: a person may
// move or uncover them, and a program started by the installation may broadcast to them with
// SendMessage and wait for the answer. Returns what the wait for object returned.
DWORD WaitDispatchingMessages(HANDLE object);
// Runs work(argument) on a thread of its own while this one dispatches, and returns work's
// result. Where no thread can be had, work runs on this one.
DWORD RunDispatchingMessages(LPTHREAD_START_ROUTINE work, void* argument);
