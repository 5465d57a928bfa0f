#pragma once
// The send worker: sends g_sendStream with the SOH/ACK start, blocks of at most 14 characters each
// confirmed by STX/BEL, and the BS end. Created once; woken by a send command for each send.

// The thread procedure; its parameter is ignored. It never returns.
void SendThreadProc(void* parameter);
