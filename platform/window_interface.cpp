/*
 * Holds the single shared window pointer, null until a front end sets it.
 */
#include "platform/window_interface.h"

WindowInterface* g_mainDlg = nullptr;
