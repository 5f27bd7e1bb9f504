/*
 * WvCapEth.h - Wavelo capture library for Ethernet-connected evaluation boards
 * Copyright (c) 2009-2017 Korvel Technology Ltd.
 *
 * Link with WvCapEth.lib and ship WvCapEth.dll beside your program.
 */
#ifndef WVCAPETH_H
#define WVCAPETH_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef WVCAPETH_EXPORTS
#define WVCAP_API __declspec(dllexport)
#else
#define WVCAP_API __declspec(dllimport)
#endif
#define WVCAP_CALL __stdcall

typedef void* WVCAP_HANDLE;

typedef struct WvCapEthInfo {
    unsigned long size;          /* sizeof(WvCapEthInfo), set by the caller */
    unsigned long boardId;       /* 0x2410, 0x3200, 0x4100, 0x5200 or 0x6400 */
    unsigned long firmware;      /* major << 16 | minor */
    unsigned long maxRate;       /* samples per second */
    char serial[16];
} WvCapEthInfo;

#define WVCAP_OK            0
#define WVCAP_NO_BOARD      1
#define WVCAP_BUSY          2
#define WVCAP_TIMEOUT       3
#define WVCAP_BAD_ARGUMENT  4
#define WVCAP_OVERRUN       5

WVCAP_API int WVCAP_CALL WvCapEthOpen(int index, WVCAP_HANDLE* board);
WVCAP_API int WVCAP_CALL WvCapEthClose(WVCAP_HANDLE board);
WVCAP_API int WVCAP_CALL WvCapEthGetInfo(WVCAP_HANDLE board, WvCapEthInfo* info);
WVCAP_API int WVCAP_CALL WvCapEthSetRate(WVCAP_HANDLE board, unsigned long samplesPerSecond);
WVCAP_API int WVCAP_CALL WvCapEthStart(WVCAP_HANDLE board);
WVCAP_API int WVCAP_CALL WvCapEthStop(WVCAP_HANDLE board);
/* Reads up to count 16-bit samples; returns the number read, or -1 (see WvCapEthLastError). */
WVCAP_API long WVCAP_CALL WvCapEthRead(WVCAP_HANDLE board, short* samples, long count,
                                         unsigned long timeoutMs);
WVCAP_API int WVCAP_CALL WvCapEthLastError(WVCAP_HANDLE board);

/* Sets the board's IPv4 address (network byte order) before WvCapEthOpen. */
WVCAP_API int WVCAP_CALL WvCapEthSetAddress(unsigned long address);

#ifdef __cplusplus
}
#endif

#endif /* WVCAPETH_H */
