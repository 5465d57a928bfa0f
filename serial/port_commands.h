#pragma once
// The port and rate steps of the "配置" group. The caller runs them only while no transfer runs.

// Next port number (the last port wraps to the first), reopen, save, show.
void PortUp();
// Previous port number (the first port wraps to the last), reopen, save, show.
void PortDown();
// One rung up or down the rate ladder and reconfigure the open port; saved and shown only when the
// port accepted it, otherwise "当前通讯口有误". A port that is not valid is opened again at the new
// rate instead. Nothing at the ends of the ladder.
void RateUp();
void RateDown();
