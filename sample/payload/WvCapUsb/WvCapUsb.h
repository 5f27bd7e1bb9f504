/*
 * WvCapUsb.h - Wavelo capture library for USB-connected evaluation boards
 * Copyright (c) 2009-2017 Korvel Technology Ltd.
 *
 * Link with WvCapUsb.lib and ship WvCapUsb.dll beside your program.
 */
#ifndef WVCAPUSB_H
#define WVCAPUSB_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef WVCAPUSB_EXPORTS
#define WVCAP_API __declspec(dllexport)
#else
#define WVCAP_API __declspec(dllimport)
#endif
#define WVCAP_CALL __stdcall

typedef void* WVCAP_HANDLE;

typedef struct WvCapUsbInfo {
    unsigned long size;          /* sizeof(WvCapUsbInfo), set by the caller */
    unsigned long boardId;       /* 0x2410, 0x3200, 0x4100, 0x5200 or 0x6400 */
    unsigned long firmware;      /* major << 16 | minor */
    unsigned long maxRate;       /* samples per second */
    char serial[16];
} WvCapUsbInfo;

#define WVCAP_OK            0
#define WVCAP_NO_BOARD      1
#define WVCAP_BUSY          2
#define WVCAP_TIMEOUT       3
#define WVCAP_BAD_ARGUMENT  4
#define WVCAP_OVERRUN       5

WVCAP_API int WVCAP_CALL WvCapUsbOpen(int index, WVCAP_HANDLE* board);
WVCAP_API int WVCAP_CALL WvCapUsbClose(WVCAP_HANDLE board);
WVCAP_API int WVCAP_CALL WvCapUsbGetInfo(WVCAP_HANDLE board, WvCapUsbInfo* info);
WVCAP_API int WVCAP_CALL WvCapUsbSetRate(WVCAP_HANDLE board, unsigned long samplesPerSecond);
WVCAP_API int WVCAP_CALL WvCapUsbStart(WVCAP_HANDLE board);
WVCAP_API int WVCAP_CALL WvCapUsbStop(WVCAP_HANDLE board);
/* Reads up to count 16-bit samples; returns the number read, or -1 (see WvCapUsbLastError). */
WVCAP_API long WVCAP_CALL WvCapUsbRead(WVCAP_HANDLE board, short* samples, long count,
                                         unsigned long timeoutMs);
WVCAP_API int WVCAP_CALL WvCapUsbLastError(WVCAP_HANDLE board);

#ifdef __cplusplus
}
#endif

#endif /* WVCAPUSB_H */
