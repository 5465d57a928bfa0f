#pragma once
// The receive worker: answers the controller's start, stores the accepted bytes in g_recvStream,
// answers each STX with BEL, ends at BS, then unpacks a package or decodes an image.

// The thread procedure; its parameter is ignored. It never returns.
void ReceiveThreadProc(void* parameter);
