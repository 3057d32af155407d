#include "app/network.h"

#include "platform/net.h"

namespace {

WSADATA wsaData;  // filled by the start-up; nothing reads it

}  // namespace

bool StartNetworkLibrary(int32_t* status) {
    if (*status == 0)
        return true;
    const int result = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (result == 0) {
        *status = 0;
        return true;
    }
    // Windows does not set the thread's last error for a refused start-up: the result itself
    // decides, and the last error is only kept as the status when there is one.
    const int lastError = WSAGetLastError();
    *status = lastError != 0 ? lastError : result;
    return false;
}

void StopNetworkLibrary(int32_t* status) {
    if (*status != 0)
        return;
    *status = WSACleanup() == 0 ? kNetworkNotStarted : WSAGetLastError();
}
