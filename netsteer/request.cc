#include "request.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

request_socket::request_socket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {}

request_socket::~request_socket()
{
  if (fd >= 0)
    close(fd);
}

int resolve_host(const char *name, struct sockaddr_in *addr)
{
  const struct hostent *host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    fprintf(stderr, "netsteer: unknown host %s\n", name);
    return 5;
  }
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  memcpy(&addr->sin_addr, host->h_addr_list[0], 4);
  return 0;
}

int report_refusal(const char *request, int err)
{
  fprintf(stderr, "netsteer(%s): errno %d: %s\n", request, err, strerror(err));
  return 2;
}
