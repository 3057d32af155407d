// One run of the server, from the network start-up to the final clean-up: the phases that
// main performs, kept in a library so that they can be tested.
//
// A run is one straight sequence with no loop and no retry. Every failing step writes its
// message and ends the run with its own exit code:
//
//   0  help shown; no connection accepted; run complete    13  tag is not "KX"
//   1  network library start-up failed                     14  unknown method code
//   2  argument refused                                     15  method mismatch
//   3  port outside 1 to 65535                              16  fewer key bytes than announced
//   4  -ClientIP not an IPv4 address                        17  client key not decodable
//   5  passphrase prompt failed or blank                    18  client key refused
//   6  DH set-up failed, or EC curve not found              19  own key not encodable
//   7  key generation failed                                20  answer does not fit its buffer
//   8  listening socket not created or configured           21  answer not sent completely
//   9  bind or listen failed                                22  derivation failed
//  10  console control handler not installed                23  salt or encryption failed
//  11  client refused by the -ClientIP filter               24  writing Tolvaneer.dat failed
//  12  fewer than 6 header bytes received                   25  writing Tolvaneer.bat failed
//
// Runs on the process's main thread, once per process: it uses the process-wide objects of
// globals.h.
#ifndef TOLVANEER_APP_SERVER_RUN_H_
#define TOLVANEER_APP_SERVER_RUN_H_

// Runs the server with the program's argument vector and returns the exit code.
int RunServer(char** argv);

#endif  // TOLVANEER_APP_SERVER_RUN_H_
