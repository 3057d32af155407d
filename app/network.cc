#include "network.h"

#include "platform/net.h"

namespace {

WSADATA wsaData;  // filled by the start-up; nothing reads it

}  // namespace

bool StartNetworkLibrary(int32_t* status) {
    if (*status == 0)
        return true;
    *status = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (*status != 0) {
        *status = WSAGetLastError();
        if (*status != 0)
            return false;
    }
    return true;
}

void StopNetworkLibrary(int32_t* status) {
    if (*status != 0)
        return;
    *status = WSACleanup() == 0 ? kNetworkNotStarted : WSAGetLastError();
}
