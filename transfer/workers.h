#pragma once
// Creating the two workers, once for the life of the process.

// Creates the send worker and then the receive worker, running at once, and keeps them in
// g_sendThread and g_recvThread. Only the first call creates them (firstPaint 'Y' → 'N');
// returns true when this call did.
bool StartWorkers();
