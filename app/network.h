// Start-up and clean-up of the network library (Windows Sockets 2.2), shared by the server
// and the client. The state is one value that the caller owns: WSANOTINITIALISED (10093)
// before a start-up, 0 while started, the platform's error code after a failed start-up or
// clean-up. Called from the program's main thread only.
#ifndef TOLVANEER_APP_NETWORK_H_
#define TOLVANEER_APP_NETWORK_H_

#include <cstdint>

constexpr int32_t kNetworkNotStarted = 10093;  // WSANOTINITIALISED

// Starts the library unless *status is already 0. True when it is started (*status 0);
// false when the start-up failed, with the platform's error code in *status.
bool StartNetworkLibrary(int32_t* status);

// When *status is 0, cleans the library up: *status becomes kNetworkNotStarted, or the
// platform's error code when the clean-up failed. Otherwise does nothing.
void StopNetworkLibrary(int32_t* status);

#endif  // TOLVANEER_APP_NETWORK_H_
