// Definition order is construction order (and the reverse is destruction order): keep it.
// The console streams (the C runtime's stdout and stderr) exist before any of them.
#include "app/globals.h"

ServerArgs serverArgs{};
int32_t NetLibStatus = 10093;  // WSANOTINITIALISED

Kelvane::BuiltinCurveTable BuiltinCurves;
Porvick::xSock listenSock;
Porvick::IPAddr listenAddr;
Porvick::xSock connSock;
Porvick::IPAddr peerAddr;
Porvick::IPAddr allowedAddr;
