#include "dispatching_wait.h"

#include "process_state.h"

DWORD WaitDispatchingMessages(HANDLE object)
{
    // Without windows (a silent run) there is nothing to dispatch; and under Wine the first
    // look at a thread's message queue starts the desktop process, a wait of its own.
    if (!MainDialog && !StatusDialog)
        return WaitForSingleObject(object, INFINITE);
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        DWORD waited = MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_ALLINPUT);
        if (waited != WAIT_OBJECT_0 + 1) {
            // A quit message taken here belongs to the message loop the caller returns to.
            if (quit)
                PostQuitMessage((int)quitCode);
            return waited;
        }
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
                continue;
            }
            // The dialogs' keys as in the message loop: Esc and Alt+F4 reach the status dialog,
            // which has nothing to do with them while it shows a step.
            if ((MainDialog && IsDialogMessageA(MainDialog, &message)) ||
                (StatusDialog && IsDialogMessageA(StatusDialog, &message)))
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

DWORD RunDispatchingMessages(LPTHREAD_START_ROUTINE work, void* argument)
{
    HANDLE thread = CreateThread(NULL, 0, work, argument, 0, NULL);
    if (!thread)
        return work(argument);
    DWORD result = 0;
    if (WaitDispatchingMessages(thread) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &result))
        result = 0;
    CloseHandle(thread);
    return result;
}
