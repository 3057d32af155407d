// The exit codes of the three programs, in one table: every value that Tolvaneer,
// TolvaneerClient or TolvaneerCode returns from main, with what it means. A run ends at its
// first failing step with that step's code; a step that two programs share has the same number
// in both. Tolvaneer uses 0 to 25, TolvaneerClient adds 26 to 28, TolvaneerCode adds 29 to 32.
//
// Each comment starts with the programs that return the code ("server": Tolvaneer, "client":
// TolvaneerClient, "code": TolvaneerCode), then says what it means. README.md lists the same
// codes for each program, and exit_codes_test checks that both agree. Numbers are part of the
// programs' interface (scripts test them): never renumber, only add.
//
// Only constants; include it from anywhere, the black-box tests too.
#ifndef TOLVANEER_APP_EXIT_CODES_H_
#define TOLVANEER_APP_EXIT_CODES_H_

enum ExitCode : int {
    kExitOk = 0,                   // server client code: run complete or -h (server: or no client)
    kExitNetworkStartFailed = 1,   // server client: network library start-up failed
    kExitArgumentRefused = 2,      // server client code: unknown or conflicting argument
    kExitInvalidPort = 3,          // server client: port outside 1 to 65535
    kExitInvalidClientIP = 4,      // server: -ClientIP not an IPv4 address
    kExitPassPhraseFailed = 5,     // server client code: passphrase prompt failed or blank
    kExitKeySetUpFailed = 6,       // server client: DH set-up failed, or EC curve not found
    kExitKeyGenFailed = 7,         // server client: key generation failed
    kExitSocketSetUpFailed = 8,    // server: listening socket not created or configured
    kExitBindFailed = 9,           // server: bind or listen failed (port in use)
    kExitCtrlHandlerFailed = 10,   // server: console control handler not installed
    kExitUnexpectedClient = 11,    // server: client refused by the -ClientIP filter
    kExitNotEnoughData = 12,       // server client: fewer than 6 header bytes received
    kExitUnexpectedProtocol = 13,  // server client: the message's tag is not "KX"
    kExitUnexpectedMethod = 14,    // server client: method code none of the four
    kExitMethodMismatch = 15,      // server client: method code of another method
    kExitInvalidDataLength = 16,   // server client: fewer key bytes than announced
    kExitUndecodableKey = 17,      // server client: the peer's key not decodable
    kExitRefusedKey = 18,          // server client: the peer's key refused by its check
    kExitNoPublicKey = 19,         // server client: own public key not encodable
    kExitNoRoom = 20,              // server client: own message does not fit its buffer
    kExitSendFailed = 21,          // server client: own message not sent completely
    kExitDerivationFailed = 22,    // server client: derivation failed (client: or its code)
    kExitEncryptionFailed = 23,    // server client: salt, cipher set-up or encryption failed
    kExitDatWriteFailed = 24,      // server client: writing NAME.dat failed
    kExitBatWriteFailed = 25,      // server client: writing NAME.bat failed
    kExitHostNotFound = 26,        // client: -Host not found (IPv4 only)
    kExitConnectFailed = 27,       // client: no connection within the time limit
    kExitBadOutName = 28,          // client: -Out not usable as a base name
    kExitFileUnreadable = 29,      // code: NAME.dat missing or unreadable
    kExitNotSecretFile = 30,       // code: NAME.dat holds neither form of a secret file
    kExitWrongPassPhrase = 31,     // code: bad padding, or a plaintext that is not 32 bytes
    kExitCryptoFailed = 32,        // code: the library failed (cipher set-up, or the code's HMAC)
};

#endif  // TOLVANEER_APP_EXIT_CODES_H_
