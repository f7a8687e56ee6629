/*
 * Asks a separate front process, over a TCP control connection, for a TLS port before a plain
 * server. The constructor sends one request line and reads the answer itself; only then does the
 * reader thread take over the socket. That thread files each "conn" line in resumedByPort_, where
 * resumed() waits for it, until close() shuts the connection down.
 */
#include "support/tls_front.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { (void)closesocket(s); }
const int kShutBoth = SD_BOTH;
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) { (void)::close(s); }
const int kShutBoth = SHUT_RDWR;
#endif

const char kAddressVariable[] = "QM_TLS_FRONT";

// "127.0.0.1:PORT" from the environment, as the script that started the front wrote it.
bool frontAddress(sockaddr_in& address) {
  const char* text = std::getenv(kAddressVariable);
  if (text == nullptr) {
    return false;
  }
  std::string value = text;
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::atoi(value.c_str() + colon + 1)));
  return inet_pton(AF_INET, value.substr(0, colon).c_str(), &address.sin_addr) == 1 && address.sin_port != 0;
}

// Reads one line (without its '\n') from a blocking socket; false when the connection ends first.
bool readLine(Socket s, std::string& line) {
  line.clear();
  char c = 0;
  // Byte by byte, so nothing after the '\n' is taken: a line sent right behind the answer is still
  // there for the reader thread.
  while (recv(s, &c, 1, 0) == 1) {
    if (c == '\n') {
      return true;
    }
    line += c;
  }
  return false;
}

}  // namespace

bool TlsFront::available() {
  sockaddr_in address;
  return frontAddress(address);
}

TlsFront::TlsFront(int backendPort, bool trusted, int maxTlsVersion, const std::vector<std::string>& names) {
#ifdef _WIN32
  WSADATA data;
  (void)WSAStartup(MAKEWORD(2, 2), &data);  // counted; the test server's library has done it already
#endif
  sockaddr_in address;
  if (!frontAddress(address)) {
    throw std::runtime_error("TlsFront: QM_TLS_FRONT names no front (scripts/windows.sh starts one)");
  }
  Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) {
    throw std::runtime_error("TlsFront: no socket");
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closeSocket(s);
    throw std::runtime_error(std::string("TlsFront: the front at ") + std::getenv(kAddressVariable) +
                             " doesn't answer");
  }
  std::string nameList;
  for (const std::string& name : names) {
    nameList += (nameList.empty() ? "" : ",") + name;
  }
  std::ostringstream request;
  // Backend port 8080, trusted, no limit and names a and b give "open 8080 1 0 a,b"; "-" keeps the
  // last field from being empty.
  request << "open " << backendPort << ' ' << (trusted ? 1 : 0) << ' ' << maxTlsVersion << ' '
          << (nameList.empty() ? "-" : nameList) << '\n';
  std::string line = request.str();
  std::string answer;
  bool sent = ::send(s, line.data(), int(line.size()), 0) == int(line.size());
  if (!sent || !readLine(s, answer) || answer.rfind("ok ", 0) != 0) {
    closeSocket(s);
    throw std::runtime_error("TlsFront: the front refused: " + answer);
  }
  // Skips "ok ", so "ok 4433" gives 4433.
  port_ = std::atoi(answer.c_str() + 3);
  socket_ = static_cast<unsigned long long>(s);
  // Started last, as the thread reads socket_ and a throw above must leave no running thread
  // behind.
  reader_ = std::thread([this] { readLoop(); });
}

TlsFront::~TlsFront() { close(); }

void TlsFront::close() {
  // After the join below this is false, so a second call never touches the closed socket.
  if (!reader_.joinable()) {
    return;
  }
  // The front sees its control connection end and closes; the reader sees it too.
  Socket s = static_cast<Socket>(socket_);
  (void)::shutdown(s, kShutBoth);
  // The shutdown wakes a blocked recv. Joining before closing keeps the thread from reading a
  // descriptor that the system may have handed out again.
  reader_.join();
  closeSocket(s);
}

void TlsFront::readLoop() {
  Socket s = static_cast<Socket>(socket_);
  std::string line;
  while (readLine(s, line)) {
    std::istringstream fields(line);
    std::string word;
    int port = 0;
    int resumed = 0;
    if (fields >> word >> port >> resumed && word == "conn") {
      std::lock_guard<std::mutex> lock(mutex_);
      // A later connection from the same port replaces the earlier entry.
      resumedByPort_[port] = resumed == 1;
      told_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Releases waiters at once, since no further word can come.
  ended_ = true;
  told_.notify_all();
}

bool TlsFront::resumed(int peerPort) {
  std::unique_lock<std::mutex> lock(mutex_);
  told_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_ || resumedByPort_.count(peerPort) != 0; });
  // Looked up with find, because operator[] would add the port and make a later wait for it end
  // early.
  auto found = resumedByPort_.find(peerPort);
  return found != resumedByPort_.end() && found->second;
}
