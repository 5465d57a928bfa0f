#pragma once
// A base for the stand-ins that own something of the system (a descriptor, a lock, a temporary
// file): a copy would close or remove it twice, so none can be made.

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};
