// qfu_bench_file_server DIR: serves the regular files directly inside DIR over HTTP/1.1 on a free
// loopback port, one request at a time, each body sent by the kernel straight from the file, so
// that a download benchmark times the client and not the server. Prints "listening on
// 127.0.0.1:PORT" and runs until killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void answer(int client, const std::string& folder) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /name HTTP/1.1": only a plain name directly inside the folder.
  std::string name;
  if (request.rfind("GET /", 0) == 0) name = request.substr(5, request.find(' ', 5) - 5);
  int file = -1;
  struct stat info {};
  if (!name.empty() && name.find('/') == std::string::npos && name[0] != '.')
    file = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n");
    if (file >= 0) ::close(file);
    return;
  }
  if (send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                           std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n")) {
    off_t offset = 0;
    while (offset < info.st_size)
      if (::sendfile(client, file, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0) break;
  }
  ::close(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qfu_bench_file_server DIR\n");
    return 2;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("qfu_bench_file_server");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client, argv[1]);
    ::shutdown(client, SHUT_WR);
    // Let the client read to the end before the socket goes.
    char sink[4096];
    while (::read(client, sink, sizeof sink) > 0) {
    }
    ::close(client);
  }
}
