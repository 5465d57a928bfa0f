#pragma once
// The end of a transfer as a front end reports it: the next tick after the worker marks the
// transfer finished takes that state back to idle and shows the completion message.

// A finished transfer, as the report of the next tick sees it.
enum class FinishedTransfer { None, Sent, SendReadFailed, Received, ReceiveWriteFailed };

// When the state is 's' or 'r': returns it to idle and says how the transfer ended (clearing the
// failure it reports). Otherwise returns None and changes nothing.
FinishedTransfer TakeFinishedTransfer();
// "发送完毕!", "发送文件读取失败!", "接收完毕!" or "接收文件写入失败!".
const char* finishedMessage(FinishedTransfer finished);
