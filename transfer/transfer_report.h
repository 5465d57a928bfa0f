#pragma once
// The end of a transfer as a front end reports it: the next tick after the worker marks the
// transfer finished takes that state back to idle and shows the completion message.

// A finished transfer, as the report of the next tick sees it.
enum class FinishedTransfer {
    None,
    Sent,
    SendReadFailed,
    SendLineLost,  // the line went away during the send
    Received,
    ReceiveWriteFailed,
    ReceiveLineLost,  // the line went away during the reception; what arrived is kept
};

// When the state is 's' or 'r': returns it to idle and says how the transfer ended (clearing the
// failure it reports). Otherwise returns None and changes nothing. Runs on the interface thread:
// a transfer that lost its line also closes the port and marks it invalid (MarkPortLost), so the
// next start or port step opens it again.
FinishedTransfer TakeFinishedTransfer();
// "发送完毕!", "发送文件读取失败!", "接收完毕!", "接收文件写入失败!", or "通讯口已断开!" for a
// lost line.
const char* finishedMessage(FinishedTransfer finished);
// A transfer that moved less than the operator asked for.
bool failedTransfer(FinishedTransfer finished);
// A transfer that the line's going away ended.
bool lostLine(FinishedTransfer finished);
