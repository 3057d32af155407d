// Definition order is construction order (and the reverse is destruction order): keep it.
#include "globals.h"

#include <iostream>  // constructs the console streams before the objects below

ServerArgs serverArgs{};
int32_t NetLibStatus = 10093;  // WSANOTINITIALISED

Kelvane::BuiltinCurveTable BuiltinCurves;
Porvick::xSock listenSock;
Porvick::IPAddr listenAddr;
Porvick::xSock connSock;
Porvick::IPAddr peerAddr;
Porvick::IPAddr allowedAddr;
