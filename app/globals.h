// The server's process-wide objects. They exist before main runs and are destroyed at process
// exit in the reverse order of their construction: the console streams, BuiltinCurves,
// listenSock, listenAddr, connSock, peerAddr, allowedAddr. The exit closes any socket still
// open and releases any address text still held.
//
// Threads: the driver's thread uses all of them. The console control handler's thread touches
// only listenSock (whose handle is taken by atomic exchange on close) and standard output.
#ifndef TOLVANEER_APP_GLOBALS_H_
#define TOLVANEER_APP_GLOBALS_H_

#include <cstdint>

#include "shared/kelvane-11/crypto.h"
#include "shared/porvick/ipaddr.h"
#include "shared/porvick/sock.h"
#include "app/server_args.h"

extern ServerArgs serverArgs;

// State of the network library: WSANOTINITIALISED (10093) at start, 0 while started, the
// platform's error code after a failed start-up or clean-up.
extern int32_t NetLibStatus;

extern Kelvane::BuiltinCurveTable BuiltinCurves;
extern Porvick::xSock listenSock;
extern Porvick::IPAddr listenAddr;
extern Porvick::xSock connSock;
extern Porvick::IPAddr peerAddr;
extern Porvick::IPAddr allowedAddr;

#endif  // TOLVANEER_APP_GLOBALS_H_
