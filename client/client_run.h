// One run of TolvaneerClient: connects to a Tolvaneer server, sends its KX message first,
// checks the server's answer as the server checks a client's message, derives the same
// secret, writes NAME.dat and NAME.bat in the server's formats, and after "Done." shows the
// secret's confirmation code, which the server's user reads with TolvaneerCode.
//
// A run is one straight sequence; every failing step writes one message line and ends the
// run with its own exit code, numbered like the server's where the step is the same:
//
//   0  help shown; run complete                          17  answer's key not decodable
//   1  network library start-up failed                   18  answer's key refused
//   2  argument refused                                  19  own key not encodable
//   3  port outside 1 to 65535                           20  message does not fit its buffer
//   5  passphrase prompt failed or blank                 21  message not sent completely
//   6  DH set-up failed, or EC curve not found           22  derivation or code failed
//   7  key generation failed                             23  salt or encryption failed
//  12  fewer than 6 answer header bytes                  24  writing NAME.dat failed
//  13  answer's tag is not "KX"                          25  writing NAME.bat failed
//  14  unknown method code in the answer                 26  host not found
//  15  answer of another method                          27  no connection within the limit
//  16  fewer key bytes than announced                   28  -Out not usable as a file name
//
// Runs on the process's main thread, once per process.
#ifndef TOLVANEER_CLIENT_CLIENT_RUN_H_
#define TOLVANEER_CLIENT_CLIENT_RUN_H_

// Exit codes of the client's own steps.
constexpr int kHostNotFound = 26;
constexpr int kConnectFailed = 27;
constexpr int kBadOutName = 28;

// Pause between two connect attempts once the first 100 ms of quick retries are over, in
// milliseconds.
constexpr int kConnectPauseMs = 50;

// Runs the client with the program's argument vector and returns the exit code.
int RunClient(char** argv);

#endif  // TOLVANEER_CLIENT_CLIENT_RUN_H_
