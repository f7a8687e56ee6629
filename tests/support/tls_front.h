// Test support for builds without a TLS library (the Windows build under Wine): an
// HTTPS test server there is its plain server behind a TLS front on the Linux side
// (tests/support/tls_front.py, started by scripts/windows.sh, which names its
// control address in QM_TLS_FRONT and trusts its authority inside the Wine prefix
// only). HttpServer uses this by itself; tests never need to.
//
// The front lives as long as this object's control connection, so a test program
// that ends in any way leaves no front behind.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsFront {
 public:
  // Whether a front can be asked for (QM_TLS_FRONT is set).
  static bool available();

  // A front at https://localhost:port() for the plain server on 127.0.0.1:backendPort,
  // with a certificate for `names` signed by the test authority (trusted) or by
  // itself, offering TLS up to maxTlsVersion (OpenSSL's number; 0: no limit).
  // Throws std::runtime_error when no front can be had.
  TlsFront(int backendPort, bool trusted, int maxTlsVersion, const std::vector<std::string>& names);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return port_; }

  // Whether the TLS connection that reached the backend from peerPort resumed an
  // earlier session. The front says so before it passes the connection's first
  // byte on; this waits up to 5 s for its word, and says false without it.
  bool resumed(int peerPort);

  // Closes the front and every connection through it. Idempotent.
  void close();

 private:
  void readLoop();

  unsigned long long socket_;  // SOCKET on Windows, an fd elsewhere
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable told_;
  std::map<int, bool> resumedByPort_;  // guarded by mutex_
  bool ended_ = false;                 // guarded by mutex_: the control connection ended
};
